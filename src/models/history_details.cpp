#include "models/history_details.h"

namespace brishka::models {

ImageDetails HistoryEntryDetails(const database::PromptHistoryEntry& e) {
  ImageDetails d;
  d.settings() = e.settings();
  // An entry keeps the seed asked for: -1 when it was a random pick (its images record
  // the seeds drawn).
  d.IsRandomSeed = e.Seed < 0;
  d.ID = e.ID;
  d.PromptHistoryID = e.ID;
  d.Prompt = e.Prompt;
  d.Tags = e.Tags;
  d.ImageCount = e.ImageCount;
  d.LastGenerated = e.LastGenerated;
  d.BrandAnchorName = e.BrandAnchorName;
  d.FolderID = e.FolderID;
  d.BatchAnchors = e.BatchAnchors;
  d.EntryType = e.EntryType;
  d.BatchVars = e.BatchVars;
  d.CreatedAt = e.Timestamp;
  d.Filename = e.PreviewFilename;
  d.BlurHash = e.PreviewBlurHash;
  // The path form of an image request, not escaped: the file loader takes it as is.
  if (!e.PreviewFilename.empty()) d.ImageURL = "/images/" + e.PreviewFilename;
  return d;
}

std::vector<ImageDetails> HistoryEntryDetails(const std::vector<database::PromptHistoryEntry>& list) {
  std::vector<ImageDetails> out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(HistoryEntryDetails(e));
  return out;
}

}  // namespace brishka::models

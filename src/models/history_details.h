// The history list as the page shows it: each history entry becomes one ImageDetails
// that stands for the entry and its newest image. Used by the history list and the
// search (of the generation service, and of App until that service exists).
#pragma once

#include <vector>

#include "database/records.h"
#include "models/image_details.h"

namespace brishka::models {

// Id, prompt and settings, tags, image count, last activity, folder and batch fields
// from the entry; CreatedAt is its time stamp; Filename and BlurHash are its preview;
// ImageURL is "/images/" + the preview file name when there is one, else empty.
ImageDetails HistoryEntryDetails(const database::PromptHistoryEntry& e);
std::vector<ImageDetails> HistoryEntryDetails(const std::vector<database::PromptHistoryEntry>& list);

}  // namespace brishka::models

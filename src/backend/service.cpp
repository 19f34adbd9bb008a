#include "backend/service.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/try.h"
#include "database/default_folder.h"
#include "imaging/codec.h"
#include "models/history_details.h"
#include "variables/variables.h"

namespace brishka::backend {
namespace {

constexpr std::string_view kOpenAIPrefix = "openai/";
constexpr std::string_view kPngEnd = "IEND\xAE\x42\x60\x82";

bool HasTag(const std::optional<std::vector<std::string>>& tags, std::string_view tag) {
  if (!tags) return false;
  for (const auto& t : *tags)
    if (t == tag) return true;
  return false;
}

std::vector<std::int64_t> Int64s(const std::optional<std::vector<int>>& ids) {
  std::vector<std::int64_t> out;
  if (ids) out.assign(ids->begin(), ids->end());
  return out;
}

// The file of a stored image inside `folder`, or nullopt when the name would leave it.
std::optional<std::filesystem::path> ImageFile(const std::string& folder, const std::string& rel) {
  auto file = core::ResolveInFolder(folder, rel);
  return file ? std::optional(std::move(file->full)) : std::nullopt;
}

}  // namespace

void to_json(nlohmann::json& j, const GenerateImageResponse& r) {
  j = nlohmann::json{{"image_id", r.ImageID},
                     {"image_path", r.ImagePath},
                     {"history_id", r.HistoryID},
                     {"filename", r.Filename},
                     {"base64", r.Base64},
                     {"blurhash", r.BlurHash},
                     {"image_url", r.ImageURL},
                     {"generation_prompt", r.GenerationPrompt},
                     {"tags", core::OrNull(r.Tags)},
                     {"width", r.Width},
                     {"height", r.Height},
                     {"model", r.Model},
                     {"seed", r.Seed},
                     {"is_random_seed", r.IsRandomSeed},
                     {"steps", r.Steps},
                     {"file_size", r.FileSize}};
}

void to_json(nlohmann::json& j, const StatisticsResponse& s) {
  j = nlohmann::json{{"session_image_count", s.SessionImageCount},
                     {"session_processing_time_ms", s.SessionProcessingTimeMs},
                     {"all_time_image_count", s.AllTimeImageCount},
                     {"all_time_processing_time_ms", s.AllTimeProcessingTimeMs}};
}

void to_json(nlohmann::json& j, const ImageStats& s) {
  j = nlohmann::json{{"total_images", s.TotalImages},
                     {"total_processing_ms", s.TotalProcessingMs},
                     {"total_size_bytes", s.TotalSizeBytes}};
}

Result<> CheckImageBytes(std::span<const std::uint8_t> data) {
  if (data.empty()) return Fail("model server answered an empty image");
  if (data.size() > kMaxImageBytes) return Fail("model server answered an image above 256 MiB");
  auto format = imaging::SniffFormat(data);
  if (format == imaging::Format::kUnknown)
    return Fail("model server answered data that is not an image");
  if (format == imaging::Format::kPNG) {
    std::string_view tail(reinterpret_cast<const char*>(data.data()), data.size());
    if (tail.size() < 12 || tail.substr(tail.size() - kPngEnd.size()) != kPngEnd)
      return Fail("model server answered a truncated PNG image");
  }
  return {};
}

Service::Service(core::Context ctx, std::shared_ptr<const config::Shared> config,
                 std::shared_ptr<database::Database> db,
                 std::shared_ptr<const ports::OllamaClient> ollama,
                 std::shared_ptr<const ports::ImageGenerator> imageAPI,
                 std::shared_ptr<ports::ImageManager> images)
    : ctx_(std::move(ctx)),
      config_(std::move(config)),
      db_(std::move(db)),
      ollama_(std::move(ollama)),
      imageAPI_(std::move(imageAPI)),
      images_(std::move(images)) {}

database::CreateHistoryParams NewHistoryEntry(const queue::GenerationParams& p,
                                              std::int64_t folder) {
  database::CreateHistoryParams add;
  add.Prompt = p.UserPrompt;
  add.Model = p.Model;
  add.Width = p.Width;
  add.Height = p.Height;
  add.NumInferenceSteps = p.NumInferenceSteps;
  add.Seed = p.Seed;
  add.BrandAnchorName = p.BrandAnchorName;
  add.BrandAnchorID = p.BrandAnchorID;
  add.BrandAnchorIDs = Int64s(p.BrandAnchorIDs);
  if (p.Tags) add.Tags = *p.Tags;
  add.FolderID = folder;
  add.EntryType = database::kEntryGeneration;
  add.BatchAnchors = p.BatchAnchors;
  return add;
}

std::int64_t Service::findOrCreateHistory(const queue::GenerationParams& p) {
  database::CreateHistoryParams find;
  find.Prompt = p.UserPrompt;
  find.Model = p.Model;
  find.Width = p.Width;
  find.Height = p.Height;
  find.Seed = p.Seed;
  find.BrandAnchorID = p.BrandAnchorID;
  find.EntryType = database::kEntryGeneration;
  auto found = db_->FindExactPromptHistory(find);
  if (!found) spdlog::error("{}: {}", "SearchHistory", found.error().Text());
  if (found && *found > 0) return *found;

  std::int64_t folder;
  {
    std::lock_guard lock(mu_);
    folder = config_->Get()->ActiveFolderID;
  }
  auto id = db_->AddPromptToHistory(NewHistoryEntry(p, database::FolderOrDefault(folder)));
  if (!id) {
    spdlog::error("Failed to save prompt history: {}", id.error().Text());
    return 0;
  }
  return *id;
}

Result<GenerateImageResponse> Service::GenerateImage(const core::Context& ctx,
                                                     const queue::GenerationParams& p) {
  spdlog::info("Generating image with model: {}, size: {}x{}, anchor: {} (ID: {})", p.Model,
               p.Width, p.Height, p.BrandAnchorName, p.BrandAnchorID);
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());

  std::int64_t historyID = p.HistoryID;
  if (historyID == 0) historyID = findOrCreateHistory(p);

  const auto start = std::chrono::steady_clock::now();

  std::string model = p.Model;
  std::shared_ptr<const ports::ImageGenerator> server;
  std::string label;
  {
    std::lock_guard lock(mu_);
    auto cfg = config_->Get();
    if (model.empty()) model = cfg->SelectedModel;
    if (model.starts_with(kOpenAIPrefix)) {
      server = imageAPI_;
      label = "image API";
    } else if (cfg->ImageAPIForAll && imageAPI_) {
      server = imageAPI_;
      label = "image API (replaces Ollama)";
      if (cfg->SelectedModel.starts_with(kOpenAIPrefix)) model = cfg->SelectedModel;
    } else {
      server = ollama_;
      label = "ollama";
    }
  }
  if (!server)
    return Fail(apperrors::New(
        apperrors::ErrorCode::kValidation,
        "model '" + model +
            "' needs the OpenAI-compatible image API, which is disabled in settings",
        "", "GenerateImage"));

  spdlog::info("Calling {} GenerateImage with prompt length: {}", label, p.GenerationPrompt.size());
  auto answer = server->GenerateImage(ctx, p.GenerationPrompt, model, p.Width, p.Height,
                                      p.NumInferenceSteps, p.Seed);
  if (!answer) {
    spdlog::error("{} GenerateImage failed: {}", label, answer.error().Text());
    return std::unexpected(answer.error());
  }
  auto& [imageText, serverSeed] = *answer;
  spdlog::info("{} GenerateImage returned image data length: {}", label, imageText.size());
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();

  auto bytes = core::Base64Decode(imageText);
  if (!bytes) return FailWrap("failed to decode image data", bytes.error());
  if (auto ok = CheckImageBytes(*bytes); !ok)
    return FailWrap("failed to decode image data", ok.error());
  // A job removed while its answer was on the way: write nothing.
  if (ctx.Done()) return Fail(ctx.Err().value_or(Error("canceled")));

  std::string format;
  bool sign;
  {
    std::lock_guard lock(mu_);
    auto cfg = config_->Get();
    format = cfg->ImageOutputFormat;
    sign = cfg->EnableSigning;
  }
  std::vector<std::string> tags = p.Tags.value_or(std::vector<std::string>{});
  auto saved = images_->SaveImageBytes(*bytes, p.GenerationPrompt, model, format, tags, sign);
  if (!saved) return FailWrap("failed to save image file", saved.error());

  std::int64_t seed = (p.Seed == -1 && serverSeed >= 1) ? serverSeed : p.Seed;

  database::CreateImageParams row;
  row.HistoryID = historyID;
  row.Filename = saved->path;
  row.BlurHash = saved->blurhash;
  row.Width = p.Width;
  row.Height = p.Height;
  row.GenerationTime = elapsedMs;
  row.Model = model;
  row.NumInferenceSteps = p.NumInferenceSteps;
  row.Seed = seed;
  row.IsRandomSeed = p.Seed == -1;
  row.BrandAnchorID = p.BrandAnchorID;
  row.BrandAnchorIDs = Int64s(p.BrandAnchorIDs);
  row.GenerationPrompt = p.GenerationPrompt;
  row.BatchValues = p.BatchValues;
  auto imageID = db_->CreateGeneratedImage(row);
  if (!imageID) {
    spdlog::error("{}: {}", "failed to save image record", imageID.error().Text());
    // Without its row the file belongs to no entry: it would only fill the disk unseen.
    if (auto folder = images_->GetImageDir(); folder)
      if (auto file = ImageFile(*folder, saved->path)) (void)images_->DeleteImage(file->string());
    return std::unexpected(imageID.error());
  }

  {
    std::lock_guard lock(mu_);
    ++sessionImageCount_;
    sessionProcessingTimeMs_ += elapsedMs;
  }

  GenerateImageResponse r;
  r.ImageID = *imageID;
  r.ImagePath = saved->path;
  r.HistoryID = historyID;
  if (HasTag(p.Tags, "wizard_asset")) r.Base64 = imageText;
  r.BlurHash = saved->blurhash;
  r.ImageURL = "/images/" + saved->path;
  r.GenerationPrompt = p.GenerationPrompt;
  r.Tags = p.Tags;
  r.Width = p.Width;
  r.Height = p.Height;
  r.Model = model;
  r.Seed = seed;
  r.Steps = p.NumInferenceSteps;
  r.FileSize = static_cast<std::int64_t>(bytes->size());
  return r;
}

Result<std::vector<models::ImageDetails>> Service::GetHistory() {
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());
  BRK_TRY_ASSIGN(auto list, db_->GetPromptHistory());
  return models::HistoryEntryDetails(list);
}

Result<std::vector<models::ImageDetails>> Service::SearchHistory(const std::string& query) {
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());
  BRK_TRY_ASSIGN(auto list, db_->SearchPromptHistory(query));
  return models::HistoryEntryDetails(list);
}

Result<models::ImageDetails> Service::GetImageDetails(std::int64_t imageID) {
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());
  BRK_TRY_ASSIGN(auto image, db_->GetImage(imageID));

  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  models::ImageDetails d;
  d.Path = std::filesystem::path(folder + "/" + image.Filename).lexically_normal().string();
  d.ImageURL = "/images/" + image.Filename;
  std::error_code ec;
  if (auto file = ImageFile(folder, image.Filename)) {
    auto size = std::filesystem::file_size(*file, ec);
    if (!ec) d.FileSize = static_cast<std::int64_t>(size);
  }

  database::BatchVarsMap batchVars;
  if (auto entry = db_->GetPromptHistoryByID(image.PromptHistoryID)) {
    d.Prompt = entry->Prompt;
    d.Tags = entry->Tags;
    d.FolderID = entry->FolderID;
    d.BatchAnchors = entry->BatchAnchors;
    batchVars = entry->BatchVars;
  }
  if (!image.BatchValues.empty()) {
    d.BatchValues = image.BatchValues;
  } else if (!batchVars.empty()) {
    if (auto values = variables::ExtractValues(d.Prompt, image.GenerationPrompt)) {
      d.BatchValues = std::move(*values);
      d.BatchValuesDerived = true;
    }
  }

  d.ID = image.ID;
  d.Filename = image.Filename;
  d.BlurHash = image.BlurHash;
  d.Width = image.Width;
  d.Height = image.Height;
  d.GenerationTimeMs = image.GenerationTime;
  d.Model = image.Model;
  d.PromptHistoryID = image.PromptHistoryID;
  d.CreatedAt = image.CreatedAt;
  d.NumInferenceSteps = image.NumInferenceSteps;
  d.Seed = image.Seed;
  d.IsRandomSeed = image.IsRandomSeed;
  d.UpscaleScale = image.UpscaleScale;
  d.BrandAnchorID = image.BrandAnchorID;
  d.BrandAnchorIDs = image.BrandAnchorIDs;
  d.GenerationPrompt = image.GenerationPrompt;
  return d;
}

Result<> Service::DeletePromptHistory(std::int64_t historyID) {
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());
  auto images = db_->GetImagesForHistoryID(historyID);
  if (!images) return FailWrap("failed to get images for deletion", images.error());
  // Files first, then the rows: a file that cannot be removed is skipped quietly, and
  // a name that would leave the image folder is never touched.
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  for (const auto& image : *images) {
    if (auto file = ImageFile(folder, image.Filename)) {
      std::error_code ec;
      std::filesystem::remove(*file, ec);
    }
  }
  return db_->DeletePromptHistory(historyID);
}

Result<> Service::DeleteSingleImage(std::int64_t imageID) {
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());
  auto image = db_->GetImage(imageID);
  if (!image) return FailWrap(fmt::format("failed to find image {}", imageID), image.error());
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  if (auto file = ImageFile(folder, image->Filename))
    (void)images_->DeleteImage(file->string());  // a missing file does not keep the row
  return db_->DeleteGeneratedImage(imageID);
}

StatisticsResponse Service::GetStatistics() {
  StatisticsResponse s;
  {
    std::lock_guard lock(mu_);
    s.SessionImageCount = sessionImageCount_;
    s.SessionProcessingTimeMs = sessionProcessingTimeMs_;
  }
  if (db_) {
    auto all = db_->GetAllTimeStatistics();
    if (!all) {
      spdlog::error("Failed to get all-time statistics: {}", all.error().Text());
    } else {
      s.AllTimeImageCount = all->TotalImages;
      s.AllTimeProcessingTimeMs = all->TotalProcessingMs;
    }
  }
  return s;
}

Result<ImageStats> Service::GetTotalImageStats() {
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());
  BRK_TRY_ASSIGN(auto count, db_->CountAllImages());
  BRK_TRY_ASSIGN(auto folder, images_->GetImageDir());
  ImageStats s;
  s.TotalImages = count;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) || ec) continue;
    auto size = it->file_size(ec);
    if (ec) break;
    s.TotalSizeBytes += static_cast<std::int64_t>(size);
  }
  return s;
}

void Service::UpdateContext(core::Context ctx) {
  std::lock_guard lock(mu_);
  ctx_ = std::move(ctx);
}

void Service::UpdateOllamaClient(std::shared_ptr<const ports::OllamaClient> client) {
  std::lock_guard lock(mu_);
  ollama_ = std::move(client);
}

void Service::UpdateImageAPIClient(std::shared_ptr<const ports::ImageGenerator> client) {
  std::lock_guard lock(mu_);
  imageAPI_ = std::move(client);
}

std::shared_ptr<const ports::OllamaClient> Service::ollamaClient() const {
  std::lock_guard lock(mu_);
  return ollama_;
}

}  // namespace brishka::backend

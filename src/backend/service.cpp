/*
 * Runs one image generation from parameters to stored record and keeps the session's counters.
 * GenerateImage settles the history entry, picks a model server, sends the request, checks the
 * decoded answer, has the file written and then stores the row that points to it; if the row
 * fails, the file is deleted again. The lock is taken in short scopes that copy clients and
 * settings out, so clients can be swapped while a request runs. The JSON writers turn the response
 * and the statistics into their payloads.
 */
#include "backend/service.h"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/random.h"
#include "core/try.h"
#include "database/default_folder.h"
#include "imaging/codec.h"
#include "metadata/settings_text.h"

namespace brishka::backend {
namespace {

constexpr std::string_view kOpenAIPrefix = "openai/";
// The last eight bytes of a complete PNG: the type of its closing chunk and that chunk's CRC,
// which is constant because the chunk carries no data.
constexpr std::string_view kPngEnd = "IEND\xAE\x42\x60\x82";

bool HasTag(const std::optional<std::vector<std::string>>& tags, std::string_view tag) {
  if (!tags) return false;
  for (const auto& t : *tags)
    if (t == tag) return true;
  return false;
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
                     {"steps", r.NumInferenceSteps},
                     {"file_size", r.FileSize}};
}

void to_json(nlohmann::json& j, const StatisticsResponse& s) {
  j = nlohmann::json{{"session_image_count", s.SessionImageCount},
                     {"session_processing_time_ms", s.SessionProcessingTimeMs},
                     {"all_time_image_count", s.AllTimeImageCount},
                     {"all_time_processing_time_ms", s.AllTimeProcessingTimeMs}};
}

Result<> CheckImageBytes(std::span<const std::uint8_t> data) {
  if (data.empty()) return Fail("model server answered an empty image");
  if (data.size() > kMaxImageBytes) return Fail("model server answered an image above 256 MiB");
  auto format = imaging::SniffFormat(data);
  if (format == imaging::Format::kUnknown)
    return Fail("model server answered data that is not an image");
  if (format == imaging::Format::kPNG) {
    std::string_view tail(reinterpret_cast<const char*>(data.data()), data.size());
    // The length test comes first because the subtraction is unsigned and would wrap on very short
    // data. Twelve is the size of a whole closing chunk: 4 bytes of length, 4 of type, 4 of CRC.
    if (tail.size() < 12 || tail.substr(tail.size() - kPngEnd.size()) != kPngEnd)
      return Fail("model server answered a truncated PNG image");
  }
  return {};
}

std::int64_t DrawSeed() {
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    core::RandomBytes(b);
    // Each byte is widened before its shift, since a bare uint8_t would promote to int and a high
    // b[3] would run into the sign bit. The bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
    const std::uint32_t seed = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                               std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    if (seed != 0) return seed;
  }
}

Service::Service(core::Context ctx, std::shared_ptr<const config::Shared> config,
                 std::shared_ptr<database::Database> db,
                 std::shared_ptr<const ports::OllamaClient> ollama,
                 std::shared_ptr<const ports::ImageGenerator> imageAPI,
                 std::shared_ptr<ports::ImageManager> images)
    : ctx_(std::move(ctx)),
      ollama_(std::move(ollama)),
      imageAPI_(std::move(imageAPI)),
      config_(std::move(config)),
      db_(std::move(db)),
      images_(std::move(images)) {}

database::CreateHistoryParams NewHistoryEntry(const queue::GenerationParams& p,
                                              std::int64_t folder) {
  database::CreateHistoryParams add;
  add.settings() = p.settings();
  add.Prompt = p.UserPrompt;
  add.BrandAnchorName = p.BrandAnchorName;
  if (p.Tags) add.Tags = *p.Tags;
  add.FolderID = folder;
  add.EntryType = database::kEntryGeneration;
  add.BatchAnchors = p.BatchAnchors;
  return add;
}

// Looks for a matching entry and adds one when there is none. A failed lookup is logged and
// handled as no match, and a failed insert gives 0, which GenerateImage does not treat as an
// error.
std::int64_t Service::findOrCreateHistory(const queue::GenerationParams& p) {
  // Only these fields are handed to the lookup. The seed is the requested one, so a random request
  // can match an earlier random one but not a fixed seed.
  database::CreateHistoryParams find;
  find.Prompt = p.UserPrompt;
  find.Model = p.Model;
  find.Width = p.Width;
  find.Height = p.Height;
  find.Seed = p.Seed;
  find.NegativePrompt = p.NegativePrompt;
  find.BrandAnchorID = p.BrandAnchorID;
  find.EntryType = database::kEntryGeneration;
  auto found = db_->FindExactPromptHistory(find);
  if (!found) spdlog::error("{}: {}", "SearchHistory", found.error().Text());
  if (found && *found > 0) return *found;

  std::int64_t folder;
  {
    core::MutexLock lock(mu_);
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
                                                     const queue::GenerationParams& p,
                                                     const ports::ProgressCallback& on_progress) {
  spdlog::info("Generating image with model: {}, size: {}x{}, anchor: {} (ID: {})", p.Model,
               p.Width, p.Height, p.BrandAnchorName, p.BrandAnchorID);
  // Must come before findOrCreateHistory, which uses db_ without a check.
  if (!db_) return Fail(apperrors::DatabaseNotInitialized());

  std::int64_t historyID = p.HistoryID;
  if (historyID == 0) historyID = findOrCreateHistory(p);

  const auto start = std::chrono::steady_clock::now();

  std::string model = p.Model;
  std::shared_ptr<const ports::ImageGenerator> server;
  std::string label;
  {
    // Choosing and copying the client under one lock gives a consistent pick. The copied pointer
    // keeps the client alive after the lock is gone, even if an update replaces the member during
    // the request.
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    // Filled in before the prefix test, so an empty model with an "openai/" model selected goes to
    // the image API.
    if (model.empty()) model = cfg->SelectedModel;
    if (model.starts_with(kOpenAIPrefix)) {
      server = imageAPI_;
      label = "image API";
    } else if (cfg->ImageAPIForAll && imageAPI_) {
      server = imageAPI_;
      label = "image API (replaces Ollama)";
      // Only a selected "openai/" model replaces the requested name: with "openai/dall-e-3"
      // selected that one is sent, with "flux" selected the requested model stays.
      if (cfg->SelectedModel.starts_with(kOpenAIPrefix)) model = cfg->SelectedModel;
    } else {
      server = ollama_;
      label = "ollama";
    }
  }
  // An "openai/" model with the image API off ends up here with a null pointer; the branch for all
  // models tests imageAPI_ first and cannot.
  if (!server)
    return Fail(apperrors::New(
        apperrors::ErrorCode::kValidation,
        "model '" + model +
            "' needs the OpenAI-compatible image API, which is disabled in settings",
        "", "GenerateImage"));

  const bool randomSeed = p.Seed < 0;
  // DrawSeed runs at most once, while this constant is built, so the seed sent and the one
  // recorded later are the same value unless the server reports its own.
  const ports::ImageRequest request{.prompt = p.GenerationPrompt,
                                    .negative_prompt = p.NegativePrompt,
                                    .model = model,
                                    .width = p.Width,
                                    .height = p.Height,
                                    .steps = p.NumInferenceSteps,
                                    .seed = randomSeed ? DrawSeed() : p.Seed};
  spdlog::info("Calling {} GenerateImage with prompt length: {}, seed: {}", label,
               p.GenerationPrompt.size(), request.seed);
  auto answer = server->GenerateImage(ctx, request, on_progress);
  if (!answer) {
    spdlog::error("{} GenerateImage failed: {}", label, answer.error().Text());
    return std::unexpected(answer.error());
  }
  // These are references into answer, which has to live until imageText is copied into the
  // response at the end.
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
  bool embedText;
  {
    // Read anew after the request, which may have run for a long time: the output settings in
    // force now apply, not those from its start.
    core::MutexLock lock(mu_);
    auto cfg = config_->Get();
    format = cfg->ImageOutputFormat;
    sign = cfg->EnableSigning;
    embedText = cfg->EmbedSettingsText;
  }
  database::CreateImageParams row;
  // The request's settings go in first, then the model and seed really used replace theirs; the
  // settings text is built from the result, so it must follow.
  row.settings() = p.settings();
  row.Model = model;
  // The server's own report wins: it is the seed that really made the picture.
  row.Seed = serverSeed > 0 ? serverSeed : request.seed;
  // The file tells what is recorded: the model used and the seed that made it.
  const std::string settingsText =
      embedText ? metadata::RecordText(p.GenerationPrompt, row.settings()) : std::string();

  std::vector<std::string> tags = p.Tags.value_or(std::vector<std::string>{});
  // The file has to come first, because the row needs its path and blurhash.
  auto saved = images_->SaveImageBytes(*bytes, p.GenerationPrompt, model, format, tags, sign,
                                       p.NegativePrompt, settingsText);
  if (!saved) return FailWrap("failed to save image file", saved.error());

  row.HistoryID = historyID;
  row.Filename = saved->path;
  row.BlurHash = saved->blurhash;
  row.GenerationTime = elapsedMs;
  row.IsRandomSeed = randomSeed;
  row.GenerationPrompt = p.GenerationPrompt;
  row.BatchValues = p.BatchValues;
  auto imageID = db_->CreateGeneratedImage(row);
  if (!imageID) {
    spdlog::error("{}: {}", "failed to save image record", imageID.error().Text());
    // Without its row the file belongs to no entry: it would only fill the disk unseen.
    if (auto folder = images_->GetImageDir())
      if (auto file = core::ResolveInFolder(*folder, saved->path))
        (void)images_->DeleteImage(file->full.string());
    return std::unexpected(imageID.error());
  }

  {
    // Reached only when file and row are both stored, so failed generations are not counted.
    core::MutexLock lock(mu_);
    ++sessionImageCount_;
    sessionProcessingTimeMs_ += elapsedMs;
  }

  GenerateImageResponse r;
  r.settings() = row.settings();
  r.IsRandomSeed = row.IsRandomSeed;
  r.ImageID = *imageID;
  r.ImagePath = saved->path;
  r.HistoryID = historyID;
  if (HasTag(p.Tags, "wizard_asset")) r.Base64 = imageText;
  r.BlurHash = saved->blurhash;
  r.ImageURL = "/images/" + saved->path;
  r.GenerationPrompt = p.GenerationPrompt;
  r.Tags = p.Tags;
  r.FileSize = static_cast<std::int64_t>(bytes->size());
  return r;
}

// Session values are copied under the lock, and the database is asked after it is released.
// Without a database, or when the query fails, the all-time values keep their zeros.
StatisticsResponse Service::GetStatistics() {
  StatisticsResponse s;
  {
    core::MutexLock lock(mu_);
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

void Service::UpdateContext(core::Context ctx) {
  core::MutexLock lock(mu_);
  ctx_ = std::move(ctx);
}

void Service::UpdateOllamaClient(std::shared_ptr<const ports::OllamaClient> client) {
  core::MutexLock lock(mu_);
  ollama_ = std::move(client);
}

// Null turns the image API off: later "openai/" models are refused and the setting for all models
// falls back to Ollama.
void Service::UpdateImageAPIClient(std::shared_ptr<const ports::ImageGenerator> client) {
  core::MutexLock lock(mu_);
  imageAPI_ = std::move(client);
}

std::shared_ptr<const ports::OllamaClient> Service::ollamaClient() const {
  core::MutexLock lock(mu_);
  return ollama_;
}

}  // namespace brishka::backend

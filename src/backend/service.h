// Service: turns one set of generation parameters into a stored image (history entry,
// model server, image file, image row, session counters) and answers the statistics.
// Reading and deleting what is stored is the library's (library.h).
//
// The service reaches the model servers and the file writer only through the ports.
// The application hands it new clients when the settings change; a generation that is
// running keeps the client it chose.
//
// Threads: every method may be called from several threads at once. `mu_` guards the
// client references and the counters (clang checks each use, core/thread_annotations.h)
// and is held while a generation reads its configuration; it is never held during a
// model request, a file write or a database call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "database/database.h"
#include "generation/settings.h"
#include "ports/ports.h"
#include "queue/job.h"

namespace brishka::backend {

// The answer of a generation, and the payload of "generation_complete". Its settings
// are the recorded ones (the model actually used, the recorded seed); the payload
// carries model, size, seed and steps (as "steps"), not the anchors.
struct GenerateImageResponse : generation::Settings {
  std::int64_t ImageID = 0;                       // "image_id"
  std::string ImagePath;                          // "image_path": relative to the image folder
  std::int64_t HistoryID = 0;                     // "history_id"
  std::string Filename;                           // "filename": left empty
  std::string Base64;                             // "base64": only for "wizard_asset" jobs
  std::string BlurHash;                           // "blurhash"
  std::string ImageURL;                           // "image_url": "/images/" + ImagePath
  std::string GenerationPrompt;                   // "generation_prompt"
  std::optional<std::vector<std::string>> Tags;   // "tags"
  bool IsRandomSeed = false;                      // "is_random_seed": the seed was drawn
  std::int64_t FileSize = 0;                      // "file_size": bytes as received
};
void to_json(nlohmann::json& j, const GenerateImageResponse& r);

struct StatisticsResponse {
  int SessionImageCount = 0;                 // "session_image_count"
  std::int64_t SessionProcessingTimeMs = 0;  // "session_processing_time_ms"
  std::int64_t AllTimeImageCount = 0;        // "all_time_image_count"
  std::int64_t AllTimeProcessingTimeMs = 0;  // "all_time_processing_time_ms"
};
void to_json(nlohmann::json& j, const StatisticsResponse& s);

// Most image bytes accepted from a model server (the clients cap the answer too).
inline constexpr std::size_t kMaxImageBytes = 256u << 20;

// Whether `data` looks like a whole image file: a known format by its first bytes, and
// for PNG an end chunk at the end (a cut-off answer fails here, before anything is
// written). Answers the reason when not.
Result<> CheckImageBytes(std::span<const std::uint8_t> data);

// A seed for a generation that asks for a random one: drawn from the kernel's generator,
// in 1..4294967295 (0 means "random" to some servers, so it is never drawn).
std::int64_t DrawSeed();

// A new history entry for generation parameters: their user prompt and settings in
// `folder`, entry type 0, no parent and no batch variables.
database::CreateHistoryParams NewHistoryEntry(const queue::GenerationParams& p,
                                              std::int64_t folder);

class Service {
 public:
  // `db` may be null (no database: a generation answers ERR_DATABASE); `imageAPI` may be
  // null (image API off). `images` must be set, and `ollama` too, here or through
  // UpdateOllamaClient, before the first generation.
  Service(core::Context ctx, std::shared_ptr<const config::Shared> config,
          std::shared_ptr<database::Database> db, std::shared_ptr<const ports::OllamaClient> ollama,
          std::shared_ptr<const ports::ImageGenerator> imageAPI,
          std::shared_ptr<ports::ImageManager> images);

  // Generates one image. `ctx` is the job's: ending it aborts the model request, and a
  // generation whose context ended writes no file and no row and answers the context's
  // error. Model server errors come back unchanged; see the texts in the source.
  //
  // Seeds: a negative seed asks for a random one, which is drawn here (DrawSeed) and sent,
  // so the image row records the seed that made it (the server's own when it reports
  // one) and marks it as a random pick; the history entry keeps the request's -1.
  // `on_progress` (may be empty) hears the server's progress reports.
  Result<GenerateImageResponse> GenerateImage(const core::Context& ctx,
                                              const queue::GenerationParams& params,
                                              const ports::ProgressCallback& on_progress = {})
      EXCLUDES(mu_);

  // Never fails: all-time values are 0 when they cannot be read.
  StatisticsResponse GetStatistics() EXCLUDES(mu_);

  void UpdateContext(core::Context ctx) EXCLUDES(mu_);
  void UpdateOllamaClient(std::shared_ptr<const ports::OllamaClient> client) EXCLUDES(mu_);
  void UpdateImageAPIClient(std::shared_ptr<const ports::ImageGenerator> client) EXCLUDES(mu_);
  std::shared_ptr<const ports::OllamaClient> ollamaClient() const EXCLUDES(mu_);

 private:
  std::int64_t findOrCreateHistory(const queue::GenerationParams& p) EXCLUDES(mu_);

  mutable core::Mutex mu_;
  core::Context ctx_ GUARDED_BY(mu_);
  std::shared_ptr<const ports::OllamaClient> ollama_ GUARDED_BY(mu_);
  std::shared_ptr<const ports::ImageGenerator> imageAPI_ GUARDED_BY(mu_);  // null when off
  int sessionImageCount_ GUARDED_BY(mu_) = 0;
  std::int64_t sessionProcessingTimeMs_ GUARDED_BY(mu_) = 0;

  // Set once by the constructor: read without the lock.
  const std::shared_ptr<const config::Shared> config_;
  const std::shared_ptr<database::Database> db_;
  const std::shared_ptr<ports::ImageManager> images_;
};

}  // namespace brishka::backend

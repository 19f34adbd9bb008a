// The records of the job queue: the parameters of one generation or analysis, the job
// that carries them through the queue, and what the processor hands back.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/enum_names.h"
#include "core/timefmt.h"
#include "generation/progress.h"
#include "generation/settings.h"

namespace brishka::queue {

// What an analysis job asks of the vision model: a full description of the image, or
// only its style ("style", which may also be kept as a brand anchor). The page sends
// "full" or "style"; any other text is read as a full description.
enum class AnalysisMode { kFull, kStyle };
constexpr core::EnumTable<AnalysisMode, 2> EnumNames(AnalysisMode) {
  return {{{AnalysisMode::kFull, "full"}, {AnalysisMode::kStyle, "style"}}};
}
// The lenient reading above; empty text is no mode (a generation job).
std::optional<AnalysisMode> ReadAnalysisMode(std::string_view text);

// What one job is asked to do. The generation settings (model, size, steps, seed,
// anchors) are the shared record's; the rest is the queue's own.
struct GenerationParams : generation::Settings {
  std::string UserPrompt;
  std::string GenerationPrompt;
  std::string BrandAnchorName;
  std::int64_t HistoryID = 0;
  std::optional<std::vector<std::string>> Tags;  // null when absent
  bool Translate = false;
  bool BatchAnchors = false;
  std::int64_t ParentID = 0;
  std::map<std::string, std::string> BatchValues;  // omitted when empty
  std::string ImageBase64;                         // omitted when empty
  std::optional<queue::AnalysisMode> AnalysisMode;  // omitted when absent
  std::string StyleName;                           // omitted when empty

  bool operator==(const GenerationParams&) const = default;
};
void to_json(nlohmann::json& j, const GenerationParams& p);
// Lenient: a missing key leaves the zero value; a number no field can hold throws
// std::out_of_range.
void from_json(const nlohmann::json& j, GenerationParams& p);

enum class JobType { kGenerate, kAnalyze };
constexpr core::EnumTable<JobType, 2> EnumNames(JobType) {
  return {{{JobType::kGenerate, "generate"}, {JobType::kAnalyze, "analyze"}}};
}

enum class JobStatus { kPending, kRunning, kTranslating, kCompleted, kFailed, kCancelled };
constexpr core::EnumTable<JobStatus, 6> EnumNames(JobStatus) {
  return {{{JobStatus::kPending, "pending"},
           {JobStatus::kRunning, "running"},
           {JobStatus::kTranslating, "translating"},
           {JobStatus::kCompleted, "completed"},
           {JobStatus::kFailed, "failed"},
           {JobStatus::kCancelled, "cancelled"}}};
}

// Pending, running or translating: the jobs that hold back closing the window.
constexpr bool IsOutstanding(JobStatus status) {
  return status == JobStatus::kPending || status == JobStatus::kRunning ||
         status == JobStatus::kTranslating;
}

struct Job {
  std::string ID;
  JobType Type = JobType::kGenerate;
  JobStatus Status = JobStatus::kPending;
  GenerationParams Params;
  std::optional<core::TimePoint> CreatedAt;  // nullopt is the zero time
  std::optional<core::TimePoint> StartedAt;
  std::optional<core::TimePoint> EndedAt;
  std::string Error;  // omitted when empty
  // What the server last told of the running job ({} from its start); nullopt while the
  // job is not running. Only the page's form carries it, as "progress".
  std::optional<generation::Progress> Progress;

  // Set while the job runs; cancelling it stops the job's work.
  std::optional<core::Context> ctx;
};
// The page's form: without the image data, which the page never reads and which would
// make every queue update megabytes large; with "progress" while the job runs.
void to_json(nlohmann::json& j, const Job& job);
// An absent or empty type is "generate" and an unknown status "pending"; an unknown
// type throws.
void from_json(const nlohmann::json& j, Job& job);
// The saved form, with the image data, so a kept analysis job can run after a restart.
nlohmann::json JobWithImage(const Job& job);

struct JobResult {
  JobType Type = JobType::kGenerate;
  nlohmann::json GenerateResponse;  // the generation service's answer, passed on as is
  std::string AnalyzeResponse;
  std::int64_t HistoryID = 0;
};

}  // namespace brishka::queue

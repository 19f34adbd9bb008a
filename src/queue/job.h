// The records of the job queue: the parameters of one generation or analysis, the job
// that carries them through the queue, and what the processor hands back.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/timefmt.h"

namespace brishka::queue {

struct GenerationParams {
  std::string UserPrompt;
  std::string GenerationPrompt;
  std::string Model;
  int Width = 0;
  int Height = 0;
  std::string BrandAnchorName;
  int BrandAnchorID = 0;
  std::optional<std::vector<int>> BrandAnchorIDs;  // null when absent
  std::int64_t HistoryID = 0;
  std::optional<std::vector<std::string>> Tags;  // null when absent
  int NumInferenceSteps = 0;
  int Seed = 0;
  bool Translate = false;
  bool BatchAnchors = false;
  std::int64_t ParentID = 0;
  std::map<std::string, std::string> BatchValues;  // omitted when empty
  std::string ImageBase64;                         // omitted when empty
  std::string AnalysisMode;                        // omitted when empty
  std::string StyleName;                           // omitted when empty

  bool operator==(const GenerationParams&) const = default;
};
void to_json(nlohmann::json& j, const GenerationParams& p);
// Lenient: a missing key leaves the zero value.
void from_json(const nlohmann::json& j, GenerationParams& p);

using JobType = std::string;
inline const JobType kJobGenerate = "generate";
inline const JobType kJobAnalyze = "analyze";

using JobStatus = std::string;
inline const JobStatus kStatusPending = "pending";
inline const JobStatus kStatusRunning = "running";
inline const JobStatus kStatusTranslating = "translating";
inline const JobStatus kStatusCompleted = "completed";
inline const JobStatus kStatusFailed = "failed";
inline const JobStatus kStatusCancelled = "cancelled";

// Pending, running or translating.
bool IsOutstanding(const JobStatus& status);

struct Job {
  std::string ID;
  JobType Type;
  JobStatus Status;
  GenerationParams Params;
  std::optional<core::TimePoint> CreatedAt;  // nullopt is the zero time
  std::optional<core::TimePoint> StartedAt;
  std::optional<core::TimePoint> EndedAt;
  std::string Error;  // omitted when empty

  // Set while the job runs; cancelling it stops the job's work.
  std::optional<core::Context> ctx;
};
// The page's form: without the image data, which the page never reads and which would
// make every queue update megabytes large.
void to_json(nlohmann::json& j, const Job& job);
void from_json(const nlohmann::json& j, Job& job);
// The saved form, with the image data, so a kept analysis job can run after a restart.
nlohmann::json JobWithImage(const Job& job);

struct JobResult {
  JobType Type;
  nlohmann::json GenerateResponse;  // the generation service's answer, passed on as is
  std::string AnalyzeResponse;
  std::int64_t HistoryID = 0;
};

}  // namespace brishka::queue

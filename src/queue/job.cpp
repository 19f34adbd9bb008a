/*
 * Converts queue jobs and their parameters to and from JSON. A job has two written forms:
 * JobWithImage gives the full one with the input image, and to_json derives from it a form without
 * the image but with the current progress. Reading takes either form, starts from a default record
 * and lets absent or null keys keep their defaults. Wrong value types in fields read by Take and
 * unknown job types throw.
 */
#include "queue/job.h"

#include <stdexcept>
#include <string>

#include "core/json.h"

namespace brishka::queue {
namespace {

nlohmann::json TimeJson(const std::optional<core::TimePoint>& t) { return core::FormatJobTime(t); }

// More lenient than Take: a value that is not a string, such as a number, reads as no time and
// does not throw.
std::optional<core::TimePoint> TimeFrom(const nlohmann::json& j, const char* key) {
  const auto* v = core::FindKey(j, key);
  if (!v || !v->is_string()) return std::nullopt;
  // The zero time, "0001-01-01T00:00:00Z", is out of the clock's range: none.
  return core::ParseRFC3339(v->get<std::string>());
}

template <class T>
void Take(const nlohmann::json& j, const char* key, T& out) {
  const auto* v = core::FindKey(j, key);
  if (!v || v->is_null()) return;
  // A width of 7e30 cannot become an integer: refused like a wrong type.
  if (!core::NumbersFit<T>(*v)) throw std::out_of_range(std::string("number out of range: ") + key);
  out = v->get<T>();
}

// A list that may be null: null or absent stays nullopt.
template <class T>
void Take(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  const auto* v = core::FindKey(j, key);
  if (!v || v->is_null()) return;
  // The null check above must come before emplace, which makes the optional hold a value: null
  // stays nullopt, while [] becomes a list that is present but empty. The inner call then picks
  // the plain overload.
  Take(j, key, out.emplace());
}

}  // namespace

std::optional<AnalysisMode> ReadAnalysisMode(std::string_view text) {
  // Empty text means no mode was given, which differs from a mode that is not recognised: that one
  // becomes kFull.
  if (text.empty()) return std::nullopt;
  return core::ParseEnum<AnalysisMode>(text).value_or(AnalysisMode::kFull);
}

void to_json(nlohmann::json& j, const GenerationParams& p) {
  // Must come first, as it replaces all of j; the keys below join the settings in the same flat
  // object.
  j = p.settings();
  j["user_prompt"] = p.UserPrompt;
  j["generation_prompt"] = p.GenerationPrompt;
  j["brand_anchor_name"] = p.BrandAnchorName;
  j["history_id"] = p.HistoryID;
  j["tags"] = core::OrNull(p.Tags);
  j["translate"] = p.Translate;
  j["batch_anchors"] = p.BatchAnchors;
  j["parent_id"] = p.ParentID;
  core::PutOmitEmpty(j, "batch_values", p.BatchValues);
  core::PutOmitEmpty(j, "image_base64", p.ImageBase64);
  if (p.AnalysisMode) j["analysis_mode"] = *p.AnalysisMode;
  core::PutOmitEmpty(j, "style_name", p.StyleName);
}

void from_json(const nlohmann::json& j, GenerationParams& p) {
  // Take leaves a field alone when its key is missing, so without this reset a reused record would
  // keep old values.
  p = GenerationParams{};
  generation::from_json(j, p.settings());
  Take(j, "user_prompt", p.UserPrompt);
  Take(j, "generation_prompt", p.GenerationPrompt);
  Take(j, "brand_anchor_name", p.BrandAnchorName);
  Take(j, "history_id", p.HistoryID);
  Take(j, "tags", p.Tags);
  Take(j, "translate", p.Translate);
  Take(j, "batch_anchors", p.BatchAnchors);
  Take(j, "parent_id", p.ParentID);
  Take(j, "batch_values", p.BatchValues);
  Take(j, "image_base64", p.ImageBase64);
  // The text stays empty when the key is absent or null, and ReadAnalysisMode turns that into
  // nullopt.
  std::string mode;
  Take(j, "analysis_mode", mode);
  p.AnalysisMode = ReadAnalysisMode(mode);
  Take(j, "style_name", p.StyleName);
}

void to_json(nlohmann::json& j, const Job& job) {
  j = JobWithImage(job);
  // Erasing a key that is not there does nothing, so jobs without an image pass too.
  j["params"].erase("image_base64");
  // Progress is written only in this form, and from_json does not read it back.
  if (job.Progress) j["progress"] = *job.Progress;
}

nlohmann::json JobWithImage(const Job& job) {
  // Fields are listed one by one because converting the job itself would call to_json, which calls
  // this function again without end. A field added here shows up in both forms.
  nlohmann::json j = {{"id", job.ID},
                      {"type", job.Type},
                      {"status", job.Status},
                      {"params", job.Params},
                      {"created_at", TimeJson(job.CreatedAt)},
                      {"started_at", TimeJson(job.StartedAt)},
                      {"ended_at", TimeJson(job.EndedAt)}};
  if (!job.Error.empty()) j["error"] = job.Error;
  return j;
}

void from_json(const nlohmann::json& j, Job& job) {
  job = Job{};
  Take(j, "id", job.ID);
  std::string type;
  Take(j, "type", type);
  // An absent or empty type keeps the default of Job, while a type with an unknown name is
  // refused.
  if (!type.empty()) {
    auto known = core::ParseEnum<JobType>(type);
    if (!known) throw std::invalid_argument("unknown job type \"" + type + "\"");
    job.Type = *known;
  }
  std::string status;
  Take(j, "status", status);
  // Unlike the type, a status that is not recognised does not fail the job: it reads as kPending.
  job.Status = core::ParseEnum<JobStatus>(status).value_or(JobStatus::kPending);
  Take(j, "params", job.Params);
  job.CreatedAt = TimeFrom(j, "created_at");
  job.StartedAt = TimeFrom(j, "started_at");
  job.EndedAt = TimeFrom(j, "ended_at");
  Take(j, "error", job.Error);
}

}  // namespace brishka::queue

/*
 * Answers the upscale job API without any background work: Submit checks the form and stores a job
 * with its start time, and Status and Download work out how far the job is from the time elapsed
 * since then. Handle picks the method by verb and path, and the setters, called directly or
 * through ConfigureServer, shape later answers. One mutex, state_mu_, covers jobs and settings
 * alike, and a setting changed in mid-job also affects jobs already submitted.
 */
#include "fake_upscale.h"

#include <fmt/format.h>

#include "fake_png.h"

namespace brishka::fakes {
namespace {

using nlohmann::json;

const char* kVersion = "1.4.0";
const std::vector<std::string> kModels = {"realesrgan-x4plus", "realesrgan-x4plus-anime"};

Reply JsonReply(int status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

}  // namespace

FakeUpscale::FakeUpscale(int port) { Start(port); }

// Stops the server while jobs_ and state_mu_ still exist, since Handle uses both.
FakeUpscale::~FakeUpscale() { Stop(); }

void FakeUpscale::SetStepDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_mu_);
  step_ = d;
}

void FakeUpscale::SetDeleteAfterDownload(bool on) {
  std::lock_guard lock(state_mu_);
  delete_after_download_ = on;
}

void FakeUpscale::SetDownloadURL(std::string form) {
  std::lock_guard lock(state_mu_);
  download_url_ = std::move(form);
}

void FakeUpscale::SetSubmitStatus(int status) {
  std::lock_guard lock(state_mu_);
  submit_status_ = status;
}

void FakeUpscale::SetCancelJobs(bool on) {
  std::lock_guard lock(state_mu_);
  cancel_ = on;
}

// Applies the keys one by one through the setters, which lock state_mu_ themselves, so it must not
// be held here. An unknown key or a wrong type returns false at once; keys handled before it stay
// applied.
bool FakeUpscale::ConfigureServer(const json& settings) {
  for (const auto& [key, value] : settings.items()) {
    if (key == "step_ms" && value.is_number_integer())
      SetStepDelay(std::chrono::milliseconds(value.get<int>()));
    else if (key == "delete_after_download" && value.is_boolean())
      SetDeleteAfterDownload(value.get<bool>());
    else if (key == "download_url" && value.is_string())
      SetDownloadURL(value.get<std::string>());
    else if (key == "submit_status" && value.is_number_integer())
      SetSubmitStatus(value.get<int>());
    else if (key == "cancel" && value.is_boolean())
      SetCancelJobs(value.get<bool>());
    else
      return false;
  }
  return true;
}

Reply FakeUpscale::Handle(const RecordedRequest& request, const Fault*) {
  const std::string& p = request.path;
  if (request.method == "POST" && p == "/api/v1/upscale") return Submit(request);
  // The prefix is 15 characters long, so the rest of the path is the job id. An empty id matches
  // no job and ends as a 404.
  if (request.method == "GET" && p.starts_with("/api/v1/status/")) return Status(p.substr(15));
  if (request.method == "GET" && p.starts_with("/api/v1/download/")) return Download(p.substr(17));
  if (request.method == "GET" && p == "/api/v1/models") {
    json models = json::array();
    for (const auto& m : kModels)
      models.push_back(
          {{"name", m}, {"description", "Real-ESRGAN " + m}, {"supported_scales", {2, 3, 4}}});
    return JsonReply(200, {{"version", kVersion}, {"models", models}});
  }
  if (request.method == "GET" && p == "/api/v1/health")
    return JsonReply(200, {{"status", "ok"},
                           {"version", kVersion},
                           {"time", std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()}});
  return JsonReply(404, {{"error", "not found"}});
}

Reply FakeUpscale::Submit(const RecordedRequest& request) {
  const RecordedRequest::FormField* image = nullptr;
  std::string scale_text, model;
  for (const auto& f : request.form) {
    // An empty file counts as no image, and of repeated fields the last one wins. The pointer
    // refers into request.form, which outlives this call.
    if (f.name == "image" && !f.content.empty()) image = &f;
    if (f.name == "scale") scale_text = f.content;
    if (f.name == "model_name") model = f.content;
  }
  if (!image) return JsonReply(400, {{"success", false}, {"error", "no image provided"}});
  Job job;
  job.submitted = std::chrono::steady_clock::now();
  auto [w, h] = PngSize(image->content);
  job.width = w;
  job.height = h;
  // Text that does not start with a number gives 0, which the range check below turns into a
  // failed job; "3x" counts as 3.
  job.scale = std::atoi(scale_text.c_str());
  job.model = model.empty() ? kModels[0] : model;
  if (w == 0)
    job.error = "cannot decode input image";
  else if (job.scale < 2 || job.scale > 4)
    job.error = fmt::format("unsupported scale {}", scale_text);
  else if (std::find(kModels.begin(), kModels.end(), job.model) == kModels.end())
    job.error = fmt::format("unknown model {}", job.model);
  std::string id;
  int status = 202;
  {
    std::lock_guard lock(state_mu_);
    // Taking the number and storing the job under one lock keeps ids unique when submissions
    // overlap. Four digits is a minimum: job-0001, later job-10000.
    id = fmt::format("job-{:04d}", next_id_++);
    jobs_[id] = job;
    status = submit_status_;
  }
  return JsonReply(status,
                   {{"success", true}, {"job_id", id}, {"status_url", "/api/v1/status/" + id}});
}

Reply FakeUpscale::Status(const std::string& id) {
  std::lock_guard lock(state_mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return JsonReply(404, {{"error", "job not found"}});
  const Job& job = it->second;
  // Whole step delays since submission, rounded down: at 200 ms a step, a poll after 450 ms gives
  // 2 and so 35 percent. The 1 ms minimum keeps a zero delay from dividing by zero.
  const auto steps = (std::chrono::steady_clock::now() - job.submitted) /
                     std::max(step_, std::chrono::milliseconds(1));
  static const int progress[] = {0, 10, 35, 70, 90};
  json answer = {{"job_id", id}};
  // The order of these branches matters: even a job with an error is queued for its first step,
  // and a failure is reported ahead of a cancellation.
  if (steps == 0) {
    answer["status"] = "queued";
    answer["progress"] = 0;
  } else if (!job.error.empty()) {
    answer["status"] = "failed";
    answer["progress"] = 0;
    answer["error"] = job.error;
  } else if (cancel_) {
    answer["status"] = "cancelled";
    answer["progress"] = 0;
  } else if (steps < 5) {
    answer["status"] = "processing";
    answer["progress"] = progress[steps];
  } else {
    answer["status"] = "completed";
    answer["progress"] = 100;
    const std::string path = "/api/v1/download/" + id;
    if (download_url_ == "root")
      answer["download_url"] = path;
    else if (download_url_ == "relative")
      answer["download_url"] = "download/" + id;
    else if (download_url_ == "absolute")
      answer["download_url"] = URL() + path;
    else if (download_url_ != "empty")
      answer["download_url"] = download_url_;
    answer["duration_seconds"] = 4.2;
    // The pixel count of the result: a 20x10 input at scale 3 gives 1800.
    answer["file_size_bytes"] = job.width * job.height * job.scale * job.scale;
  }
  return JsonReply(200, answer);
}

Reply FakeUpscale::Download(const std::string& id) {
  Job job;
  {
    std::lock_guard lock(state_mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || (it->second.downloaded && delete_after_download_))
      return JsonReply(404, {{"error", "job not found"}});
    // Five whole steps, the same limit at which Status stops reporting "processing".
    const auto done_after = std::max(step_, std::chrono::milliseconds(1)) * 5;
    if (!it->second.error.empty() ||
        std::chrono::steady_clock::now() - it->second.submitted < done_after)
      return JsonReply(409, {{"error", "job not completed"}});
    // Recorded even while deletion is off, so switching it on later also hides jobs fetched
    // before.
    it->second.downloaded = true;
    // Copied so that the picture can be rendered after the lock is released, without holding up
    // status polls.
    job = it->second;
  }
  Reply r;
  r.content_type = "application/octet-stream";
  r.body = PhotoLikePng(job.width * job.scale, job.height * job.scale, id, job.scale);
  return r;
}

}  // namespace brishka::fakes

// FakeSdCpp: stable-diffusion.cpp's `sd-server`, one model loaded at start, with its three
// API families on one port, in the shapes the real server sends (see FakeServer for
// recording and faults):
//   native async   GET /sdcpp/v1/capabilities, POST /sdcpp/v1/img_gen (202 with the job),
//                  GET /sdcpp/v1/jobs/{id}, POST /sdcpp/v1/jobs/{id}/cancel
//   OpenAI-style   POST /v1/images/generations (native settings only through
//                  <sd_cpp_extra_args>{json}</sd_cpp_extra_args> in the prompt; top-level
//                  seed and steps are ignored), GET /v1/models (one id, "sd-cpp-local")
//   WebUI-style    POST /sdapi/v1/txt2img, GET /sdapi/v1/sd-models, GET /sdapi/v1/options
//                  (no progress and no interrupt route, as on the real server)
// Unknown routes answer 404 with an empty body.
//
// One worker generates the jobs one at a time in submission order; the synchronous
// routes wait their turn in the same line. A job's record:
//   {"id","kind":"img_gen","status","cancel_requested","created","started","completed",
//    "queue_position","result","error"}  (times in Unix milliseconds, null until then)
// `queue_position` is the job's 1-based place among the waiting jobs (the one being
// generated is not waiting), 0 once it is no longer waiting. There is no step progress.
// Cancel: a queued job -> 200 and "cancelled"; the generating one -> 409
// {"error":"job is currently generating and cannot be interrupted yet"} and it runs to its
// end; a finished one -> 200 with the job unchanged; an unknown id -> 404.
//
// Settings the real server shows: the defaults are steps 20, seed 42, CFG 7, 512x512;
// seed -1 draws a random one; width and height are rounded up to a multiple of 64 and
// must stay within 64..4096; the same settings give byte-identical PNGs carrying a
// "parameters" text chunk. An empty prompt is refused (400 {"error":"prompt required"}) by
// the OpenAI- and WebUI-style routes but accepted by img_gen; a body that is not JSON is
// 400 {"error":"invalid json"} on img_gen and 500 {"error":"server_error","message":
// "[json.exception.parse_error.101] ..."} on the other two.
//
// Scripting (methods, or POST /__fake/config with the keys in brackets):
//   SetGenerationTime ["generation_ms": n]  how long one picture takes
//   AddForeignJobs    ["foreign_jobs": n]   n jobs of other clients join the line now
//   SetStalled        ["stalled": bool]     the worker takes no job: the line never moves
//   FailNext          ["fail": {"times": n, "message": text}]  the next n pictures fail
//   SetLoseJobs       ["lose_jobs": bool]   a job is forgotten as soon as its submission is
//                                           answered (its id is then unknown: 404)
//   SetMaxQueue       ["max_queue": n]      a submission beyond n waiting jobs is 429
//   SetModel          ["model": stem]       the loaded model's name
// GET /__fake/state answers {"jobs": [record...], "cancels": [{"id","was","status"}]}.
// POST /__fake/reset also forgets every job and cancel and turns off stalled, fail,
// lose_jobs and the queue limit (the generation time and the model stay).
//
// Route-level fault: kInvalidBase64 on a job's path or a synchronous route puts text that
// is not base64 where the picture goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fake_picture.h"
#include "fake_server.h"

namespace brishka::fakes {

class FakeSdCpp : public FakeServer {
 public:
  explicit FakeSdCpp(int port = 0);
  ~FakeSdCpp() override;

  void SetGenerationTime(std::chrono::milliseconds d);
  void AddForeignJobs(int n);
  void SetStalled(bool on);
  void FailNext(int times, std::string message);
  void SetLoseJobs(bool on);
  void SetMaxQueue(int n);
  void SetModel(std::string stem);

  // One cancel request as the server saw it: the job's status before it ("unknown" for
  // an id it does not know) and the HTTP status it answered.
  struct Cancel {
    std::string id;
    std::string was;
    int status = 0;
  };
  std::vector<Cancel> Cancels() const;
  // The settings of every picture made or being made, in the order generation began.
  std::vector<PictureSettings> Generated() const;
  // The ids of the jobs waiting in the line, first first.
  std::vector<std::string> WaitingJobs() const;
  // The record of a job as GET /sdcpp/v1/jobs/{id} answers it; nullopt when unknown.
  std::optional<nlohmann::json> Job(const std::string& id) const;

 protected:
  Reply Handle(const RecordedRequest& request, const Fault* fault) override;
  bool ConfigureServer(const nlohmann::json& settings) override;
  void ResetServer() override;
  nlohmann::json State() const override;

 private:
  enum class Status { kQueued, kGenerating, kCompleted, kFailed, kCancelled };
  struct JobEntry {
    std::string id;
    PictureSettings settings;
    int batch_count = 1;  // pictures, with seeds seed, seed + 1, ...
    Status status = Status::kQueued;
    std::int64_t created = 0, started = 0, completed = 0;
    std::vector<std::string> images;  // base64 PNGs, when completed
    std::string error_code, error_message;
  };

  Reply Capabilities() const;
  Reply SubmitNative(const RecordedRequest& request);
  Reply JobStatus(const std::string& id) const;
  Reply CancelJob(const std::string& id);
  // The synchronous routes: each reads its own fields (an error answer for a field it
  // refuses), takes <sd_cpp_extra_args> from the prompt, waits its turn in the line and
  // answers in its own shape.
  using ReadFields = std::function<std::optional<Reply>(const nlohmann::json&, PictureSettings&,
                                                        int& batch_count)>;
  using Answer = std::function<Reply(const nlohmann::json& body, const PictureSettings&,
                                     const std::vector<std::string>& images)>;
  Reply GenerateNow(const RecordedRequest& request, const ReadFields& read, const Answer& answer);
  Reply OpenAIGenerate(const RecordedRequest& request);
  Reply WebUIGenerate(const RecordedRequest& request);
  Reply Models() const;
  Reply SdModels() const;
  Reply Options() const;

  // Puts a job in the line; the 429 answer when the line is full.
  std::variant<std::string, Reply> Enqueue(PictureSettings settings, int batch_count);
  // Waits for a job of a synchronous route; the finished entry, or nullopt when the
  // server stops first.
  std::optional<JobEntry> AwaitJob(const std::string& id);
  void Work();
  nlohmann::json RecordOf(const JobEntry& job) const;  // requires state_mu_
  PictureSettings Defaults() const;                    // requires state_mu_

  mutable std::mutex state_mu_;
  std::condition_variable state_cv_;
  std::map<std::string, JobEntry> jobs_;           // guarded by state_mu_
  std::deque<std::string> waiting_;                // guarded by state_mu_
  std::vector<Cancel> cancels_;                    // guarded by state_mu_
  std::vector<PictureSettings> generated_;         // guarded by state_mu_
  std::chrono::milliseconds generation_time_{30};  // guarded by state_mu_
  bool stalled_ = false;                           // guarded by state_mu_
  int fail_times_ = 0;                             // guarded by state_mu_
  std::string fail_message_;                       // guarded by state_mu_
  bool lose_jobs_ = false;                         // guarded by state_mu_
  int max_queue_ = 8;                              // guarded by state_mu_
  std::string model_ = "sd_xl_turbo_1.0_fp16";     // guarded by state_mu_
  std::uint64_t next_id_ = 1;                      // guarded by state_mu_
  bool shutting_down_ = false;                     // guarded by state_mu_
  std::thread worker_;
};

}  // namespace brishka::fakes

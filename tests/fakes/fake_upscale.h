// FakeUpscale: an upscale service with a job API under "/api/v1" (so its base address is
// URL() + "/api/v1"), in the shapes real services send:
//   POST /api/v1/upscale   multipart (image file, scale, model_name) -> 202 with job_id
//   GET  /api/v1/status/<id>  queued -> processing (progress jumps) -> completed | failed
//   GET  /api/v1/download/<id>  the upscaled PNG (a picture of the input's size times the
//                               scale); gone after the first download when so set
//   GET  /api/v1/models, GET /api/v1/health
// A bad scale or model is accepted at submission and shows up as a failed job. See
// FakeServer for recording and faults.
//
// POST /__fake/config accepts {"step_ms": n, "delete_after_download": bool,
// "download_url": form, "submit_status": 200|202, "cancel": bool}. The download_url form
// is "root" ("/api/v1/download/<id>", the default), "relative" ("download/<id>"),
// "absolute" (URL() + "/api/v1/download/<id>"), "empty" (omitted), or any other text,
// sent as it is (for hostile answers such as "file:///etc/passwd").
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "fake_server.h"

namespace brishka::fakes {

class FakeUpscale : public FakeServer {
 public:
  explicit FakeUpscale(int port = 0);
  ~FakeUpscale() override;

  // Time between two status changes of a job.
  void SetStepDelay(std::chrono::milliseconds d);
  void SetDeleteAfterDownload(bool on);
  // How "download_url" is written in a completed status (see above).
  void SetDownloadURL(std::string form);
  // The HTTP status of an accepted submission (real services: 202; some: 200).
  void SetSubmitStatus(int status);
  // Jobs end "cancelled" by the service instead of completing.
  void SetCancelJobs(bool on);

 protected:
  Reply Handle(const RecordedRequest& request, const Fault* fault) override;
  bool ConfigureServer(const nlohmann::json& settings) override;

 private:
  struct Job {
    std::chrono::steady_clock::time_point submitted;
    int width = 0, height = 0, scale = 0;
    std::string model, error;
    bool downloaded = false;
  };
  Reply Submit(const RecordedRequest& request);
  Reply Status(const std::string& id);
  Reply Download(const std::string& id);

  mutable std::mutex state_mu_;
  std::map<std::string, Job> jobs_;      // guarded by state_mu_
  std::chrono::milliseconds step_{200};  // guarded by state_mu_
  bool delete_after_download_ = false;   // guarded by state_mu_
  int next_id_ = 1;                      // guarded by state_mu_
  std::string download_url_ = "root";    // guarded by state_mu_
  int submit_status_ = 202;              // guarded by state_mu_
  bool cancel_ = false;                  // guarded by state_mu_
};

}  // namespace brishka::fakes

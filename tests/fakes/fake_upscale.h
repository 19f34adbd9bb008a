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
// POST /__fake/config accepts {"step_ms": n, "delete_after_download": bool}.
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
};

}  // namespace brishka::fakes

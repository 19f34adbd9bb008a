// FakeWebUI: a WebUI-style server (the classic web UI started with --api, its Forge fork,
// SD.Next) answering its /sdapi/v1 API in the shapes those servers send (see FakeServer for
// recording and faults):
//   POST /sdapi/v1/txt2img   {"prompt","negative_prompt","width","height","steps","seed",
//                            "cfg_scale","sampler_name","batch_size","override_settings":
//                            {"sd_model_checkpoint": title}} -> {"images": [base64 PNG...],
//                            "parameters": the request with the defaults filled in,
//                            "info": a JSON text with "seed", "all_seeds", "sd_model_name"...}
//   GET  /sdapi/v1/progress  the running request's sampling_step / sampling_steps, progress
//                            and eta_relative; zeros when idle
//   POST /sdapi/v1/interrupt stops the running generation after its current step; the open
//                            txt2img request then answers with the picture made so far
//   GET  /sdapi/v1/sd-models, GET /sdapi/v1/options (the current sd_model_checkpoint)
// Unknown routes: 404 {"detail":"Not Found"}. One generation runs at a time; a second
// txt2img waits for the first. Seed -1 draws one; a checkpoint the server does not know
// leaves the current model in use (the web UI falls back the same way).
// Errors: 422 {"detail":[{"loc","msg","type"}]} for a body that is not JSON or a field of the
// wrong type; 500 {"error","detail","body","errors"} for a failed generation.
//
// Scripting (methods, or POST /__fake/config with the keys in brackets):
//   SetStepTime     ["step_ms": n]           time of one sampling step
//   SetProgressRoute ["progress": bool]      off: /sdapi/v1/progress is 404, as on servers
//                                            that do not offer it
//   SetApiEnabled   ["api": bool]            off: every route is 404 (started without --api)
//   FailNext        ["fail": {"times": n, "message": text}]  the next n generations are 500
// GET /__fake/state answers {"interrupts": [{"running": bool, "at_step": n}], "models": [...]}.
// POST /__fake/reset also forgets the interrupts and turns progress and the API back on and
// the failures off.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fake_picture.h"
#include "fake_server.h"

namespace brishka::fakes {

class FakeWebUI : public FakeServer {
 public:
  explicit FakeWebUI(int port = 0);
  ~FakeWebUI() override;

  void SetStepTime(std::chrono::milliseconds d);
  void SetProgressRoute(bool on);
  void SetApiEnabled(bool on);
  void FailNext(int times, std::string message);

  struct Interrupt {
    bool running = false;  // a generation was running when it came
    int at_step = 0;       // the step that generation had reached
  };
  std::vector<Interrupt> Interrupts() const;
  // The settings of every generation begun, in order (the model is the one used).
  std::vector<PictureSettings> Generated() const;
  // The checkpoint titles, "name [hash]"; the first is loaded at start.
  std::vector<std::string> ModelTitles() const;

 protected:
  Reply Handle(const RecordedRequest& request, const Fault* fault) override;
  bool ConfigureServer(const nlohmann::json& settings) override;
  void ResetServer() override;
  nlohmann::json State() const override;

 private:
  struct Checkpoint {
    std::string name, hash;
    std::string Title() const { return name + " [" + hash + "]"; }
  };
  Reply Txt2Img(const RecordedRequest& request);
  Reply Progress() const;
  Reply InterruptNow();
  Reply SdModels() const;
  Reply Options() const;

  mutable std::mutex state_mu_;
  std::mutex generation_mu_;                // held by the running txt2img: one generation at a time
  std::vector<Checkpoint> checkpoints_;     // guarded by state_mu_
  std::size_t loaded_ = 0;                  // guarded by state_mu_
  std::chrono::milliseconds step_time_{5};  // guarded by state_mu_
  bool progress_route_ = true;              // guarded by state_mu_
  bool api_enabled_ = true;                 // guarded by state_mu_
  int fail_times_ = 0;                      // guarded by state_mu_
  std::string fail_message_;                // guarded by state_mu_
  std::vector<Interrupt> interrupts_;       // guarded by state_mu_
  std::vector<PictureSettings> generated_;  // guarded by state_mu_
  // The running generation; steps == 0 when idle.
  int step_ = 0, steps_ = 0;                     // guarded by state_mu_
  bool interrupted_ = false;                     // guarded by state_mu_
  std::chrono::steady_clock::time_point began_;  // guarded by state_mu_
};

}  // namespace brishka::fakes

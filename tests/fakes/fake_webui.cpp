/*
 * Plays a WebUI-style server whose txt2img request stays open while a generation runs in the
 * calling thread. Txt2Img validates the body, waits for its turn on generation_mu_, then counts
 * steps in step_ and steps_, which Progress reads and InterruptNow uses to decide whether there is
 * something to stop. Those fields and the scripted settings are guarded by state_mu_, which is
 * held only for short stretches so that the other routes can answer during a generation. Where
 * both locks are needed, generation_mu_ is taken first.
 */
#include "fake_webui.h"

#include <fmt/format.h>

#include "core/base64.h"

namespace brishka::fakes {
namespace {

using nlohmann::json;

constexpr const char* kVersion = "v1.10.1";

Reply JsonReply(int status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// Shared by unknown routes, a disabled API and a disabled progress route, so a client gets the
// same answer for all three.
Reply NotFound() { return JsonReply(404, {{"detail", "Not Found"}}); }

// The validation answer of the servers' web framework.
Reply Unprocessable(json loc, const std::string& msg, const std::string& type) {
  // The explicit array keeps "detail" a list even though it holds a single error object.
  return JsonReply(
      422, {{"detail", json::array({{{"loc", std::move(loc)}, {"msg", msg}, {"type", type}}})}});
}

// Reads `key` of `obj` into `out` when it is there; the 422 answer when it has the wrong
// type.
template <class T>
std::optional<Reply> Field(const json& obj, const char* key, T& out) {
  // A null counts as absent: `out` keeps the default it came in with, and no error is reported.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string())
      return Unprocessable(json::array({"body", key}), "str type expected", "type_error.str");
  } else if constexpr (std::is_integral_v<T>) {
    // A number written as 20.0 is refused for an integer field, while the float branch below also
    // takes plain integers such as 7.
    if (!it->is_number_integer())
      return Unprocessable(json::array({"body", key}), "value is not a valid integer",
                           "type_error.integer");
  } else {
    if (!it->is_number())
      return Unprocessable(json::array({"body", key}), "value is not a valid float",
                           "type_error.float");
  }
  out = it->get<T>();
  return std::nullopt;
}

// Local time as 14 digits, which with the closing zero byte fit the 16-byte buffer. localtime_r
// fills a struct of the caller's, so a progress poll and a generation can format times at once.
std::string JobTimestamp() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

}  // namespace

// The order matters: loaded_ starts at 0, so the first checkpoint is the one in use until a
// request names another. The server starts in the body, after the members Handle reads have been
// set up.
FakeWebUI::FakeWebUI(int port)
    : checkpoints_{{"v1-5-pruned-emaonly", "6ce0161689"},
                   {"sd_xl_base_1.0", "31e35c80fc"},
                   {"juggernautXL_v9", "c9e3e68f89"}} {
  Start(port);
}

// Stops the server before the mutexes and the state used by the route methods are destroyed.
FakeWebUI::~FakeWebUI() { Stop(); }

// Takes effect with the next generation, because Txt2Img copies the step time once when it begins.
void FakeWebUI::SetStepTime(std::chrono::milliseconds d) {
  std::lock_guard lock(state_mu_);
  step_time_ = d;
}

void FakeWebUI::SetProgressRoute(bool on) {
  std::lock_guard lock(state_mu_);
  progress_route_ = on;
}

void FakeWebUI::SetApiEnabled(bool on) {
  std::lock_guard lock(state_mu_);
  api_enabled_ = on;
}

// Replaces what is left of an earlier count instead of adding to it; 0 switches the failures off.
void FakeWebUI::FailNext(int times, std::string message) {
  std::lock_guard lock(state_mu_);
  fail_times_ = times;
  fail_message_ = std::move(message);
}

std::vector<FakeWebUI::Interrupt> FakeWebUI::Interrupts() const {
  std::lock_guard lock(state_mu_);
  return interrupts_;
}

// Includes generations answered with a scripted 500, since Txt2Img records the settings before it
// looks at fail_times_. Seeds are the ones used, never -1.
std::vector<PictureSettings> FakeWebUI::Generated() const {
  std::lock_guard lock(state_mu_);
  return generated_;
}

std::vector<std::string> FakeWebUI::ModelTitles() const {
  std::lock_guard lock(state_mu_);
  std::vector<std::string> titles;
  for (const auto& c : checkpoints_) titles.push_back(c.Title());
  return titles;
}

// Stops at the first unknown key or wrong type and returns false, with earlier keys already
// applied. In "fail", a missing "times" means 1 and a missing "message" gets the text below.
bool FakeWebUI::ConfigureServer(const json& settings) {
  for (const auto& [key, value] : settings.items()) {
    if (key == "step_ms" && value.is_number_integer())
      SetStepTime(std::chrono::milliseconds(value.get<int>()));
    else if (key == "progress" && value.is_boolean())
      SetProgressRoute(value.get<bool>());
    else if (key == "api" && value.is_boolean())
      SetApiEnabled(value.get<bool>());
    else if (key == "fail" && value.is_object())
      FailNext(value.value("times", 1), value.value("message", "CUDA out of memory"));
    else
      return false;
  }
  return true;
}

// The step time stays as it was set, and a running generation is not stopped. The old failure
// message can stay too, as it is read only while fail_times_ is above 0.
void FakeWebUI::ResetServer() {
  std::lock_guard lock(state_mu_);
  interrupts_.clear();
  generated_.clear();
  progress_route_ = true;
  api_enabled_ = true;
  fail_times_ = 0;
}

json FakeWebUI::State() const {
  std::lock_guard lock(state_mu_);
  json interrupts = json::array(), models = json::array();
  for (const auto& i : interrupts_)
    interrupts.push_back({{"running", i.running}, {"at_step", i.at_step}});
  // One entry per generation begun, naming the model it used; this is not the list of installed
  // checkpoints.
  for (const auto& g : generated_) models.push_back(g.model);
  return {{"interrupts", interrupts}, {"models", models}};
}

Reply FakeWebUI::Handle(const RecordedRequest& request, const Fault* fault) {
  {
    // The lock ends with this block because the route methods lock state_mu_ again, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard lock(state_mu_);
    if (!api_enabled_) return NotFound();
  }
  const std::string& p = request.path;
  const bool get = request.method == "GET", post = request.method == "POST";
  if (post && p == "/sdapi/v1/txt2img") {
    Reply reply = Txt2Img(request);
    // The generation runs in full first and only the picture texts are replaced, so the list
    // length, seeds and info stay believable. A 422 or 500 answer passes unchanged.
    if (fault && fault->kind == FaultKind::kInvalidBase64 && reply.status == 200) {
      json body = json::parse(reply.body);
      for (auto& image : body["images"]) image = "iVBORw0KGgo%%%not base64%%%";
      reply.body = body.dump();
    }
    return reply;
  }
  if (get && p == "/sdapi/v1/progress") return Progress();
  if (post && p == "/sdapi/v1/interrupt") return InterruptNow();
  if (get && p == "/sdapi/v1/sd-models") return SdModels();
  if (get && p == "/sdapi/v1/options") return Options();
  return NotFound();
}

Reply FakeWebUI::Txt2Img(const RecordedRequest& request) {
  // With exceptions turned off, malformed text gives a discarded value, which becomes the 422
  // below.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded())
    return Unprocessable(json::array({"body", 0}), "Expecting value: line 1 column 1 (char 0)",
                         "value_error.jsondecode");
  if (!body.is_object())
    return Unprocessable(json::array({"body"}), "value is not a valid dict", "type_error.dict");

  // Steps and seed get the same values here as in the defaults table further down; keep the two in
  // step, or the echoed parameters will differ from what was made.
  PictureSettings s;
  s.steps = 50;
  s.seed = -1;
  int batch_size = 1;
  std::string checkpoint;
  // All the fields are read before the loop starts, and the first error in list order is answered:
  // with both "prompt" and "steps" wrong, the client hears about "prompt".
  for (auto bad : {Field(body, "prompt", s.prompt),
                   Field(body, "negative_prompt", s.negative_prompt), Field(body, "width", s.width),
                   Field(body, "height", s.height), Field(body, "steps", s.steps),
                   Field(body, "seed", s.seed), Field(body, "cfg_scale", s.cfg_scale),
                   Field(body, "sampler_name", s.sampler), Field(body, "batch_size", batch_size)})
    if (bad) return *bad;
  if (auto it = body.find("override_settings"); it != body.end() && !it->is_null()) {
    if (!it->is_object())
      return Unprocessable(json::array({"body", "override_settings"}), "value is not a valid dict",
                           "type_error.dict");
    if (auto bad = Field(*it, "sd_model_checkpoint", checkpoint)) return *bad;
  }
  // Sizes from 64 to 4096 are accepted, both ends included. At least one step is required because
  // steps_ == 0 means idle to Progress and InterruptNow.
  if (s.width < 64 || s.height < 64 || s.width > 4096 || s.height > 4096 || s.steps < 1 ||
      batch_size < 1)
    return Unprocessable(json::array({"body"}),
                         "width, height, steps and batch_size are out of range", "value_error");
  // Any negative seed is replaced before the settings are recorded, so Generated() and the info
  // text carry the number really used.
  if (s.seed < 0) s.seed = DrawSeed();

  // Held until the answer is built, so a second request waits here. Validation comes earlier, so a
  // bad request gets its 422 without waiting.
  std::lock_guard generation(generation_mu_);
  std::chrono::milliseconds step_time;
  std::string hash;
  {
    std::lock_guard lock(state_mu_);
    // The override applies to this request alone: loaded_ is not changed, and Options goes on
    // reporting it. Either the full title or the bare name matches; an unknown checkpoint leaves
    // the loaded one.
    std::size_t model = loaded_;
    for (std::size_t i = 0; i < checkpoints_.size(); ++i)
      if (checkpoints_[i].Title() == checkpoint || checkpoints_[i].name == checkpoint) model = i;
    s.model = checkpoints_[model].name;
    hash = checkpoints_[model].hash;
    generated_.push_back(s);
    if (fail_times_ > 0) {
      --fail_times_;
      return JsonReply(
          500,
          {{"error", "OutOfMemoryError"}, {"detail", ""}, {"body", ""}, {"errors", fail_message_}});
    }
    step_time = step_time_;
    // A nonzero steps_ marks the generation as running. Clearing interrupted_ in the same locked
    // block keeps an interrupt of the previous generation from stopping this one.
    step_ = 0;
    steps_ = s.steps;
    interrupted_ = false;
    began_ = std::chrono::steady_clock::now();
  }
  int reached = 0;
  for (int i = 1; i <= s.steps; ++i) {
    // Sleeps without state_mu_ so that polls and interrupts get through. An interrupt that comes
    // while step_ is 4 is noticed after the fifth sleep, and `reached` stays 4.
    if (SleepFor(step_time)) break;
    std::lock_guard lock(state_mu_);
    if (interrupted_) break;
    step_ = reached = i;
  }
  {
    std::lock_guard lock(state_mu_);
    // Back to idle before the pictures are rendered. The interrupted_ flag stays set until the
    // next generation, so Progress still shows it.
    step_ = steps_ = 0;
  }

  json images = json::array(), seeds = json::array(), infotexts = json::array();
  for (int i = 0; i < batch_size; ++i) {
    PictureSettings one = s;
    // Each picture of a batch takes the next seed: seed 7 with a batch of 3 uses 7, 8 and 9.
    one.seed = s.seed + i;
    seeds.push_back(one.seed);
    // Built before the steps are lowered, so the text names the steps asked for even when the
    // picture was stopped early.
    infotexts.push_back(Infotext(one));
    // What was made so far differs from the finished picture.
    if (reached < s.steps) one.steps = reached;
    images.push_back(core::Base64Encode(RenderPicture(one)));
  }
  // Starts from the request itself, so a seed of -1 is echoed as -1 and the drawn one appears only
  // in info. Defaults fill missing keys; an explicit null stays.
  json parameters = body;
  const json defaults = {{"prompt", ""},
                         {"negative_prompt", ""},
                         {"styles", nullptr},
                         {"seed", -1},
                         {"subseed", -1},
                         {"subseed_strength", 0},
                         {"sampler_name", nullptr},
                         {"batch_size", 1},
                         {"n_iter", 1},
                         {"steps", 50},
                         {"cfg_scale", 7.0},
                         {"width", 512},
                         {"height", 512},
                         {"restore_faces", nullptr},
                         {"tiling", nullptr},
                         {"override_settings", nullptr},
                         {"send_images", true},
                         {"save_images", false}};
  for (const auto& [key, value] : defaults.items())
    if (!parameters.contains(key)) parameters[key] = value;
  const json info = {{"prompt", s.prompt},
                     {"all_prompts", json::array({s.prompt})},
                     {"negative_prompt", s.negative_prompt},
                     {"all_negative_prompts", json::array({s.negative_prompt})},
                     {"seed", s.seed},
                     {"all_seeds", seeds},
                     {"subseed", s.seed + 1},
                     {"all_subseeds", json::array({s.seed + 1})},
                     {"subseed_strength", 0},
                     {"width", s.width},
                     {"height", s.height},
                     {"sampler_name", s.sampler},
                     {"cfg_scale", s.cfg_scale},
                     {"steps", s.steps},
                     {"batch_size", batch_size},
                     {"restore_faces", false},
                     {"sd_model_name", s.model},
                     {"sd_model_hash", hash},
                     {"seed_resize_from_w", -1},
                     {"seed_resize_from_h", -1},
                     {"denoising_strength", nullptr},
                     {"extra_generation_params", json::object()},
                     {"index_of_first_image", 0},
                     {"infotexts", infotexts},
                     {"styles", json::array()},
                     {"job_timestamp", JobTimestamp()},
                     {"clip_skip", 1},
                     {"is_using_inpainting_conditioning", false},
                     {"version", kVersion}};
  // The info is sent as a string holding JSON, so a client has to parse it a second time.
  return JsonReply(200, {{"images", images}, {"parameters", parameters}, {"info", info.dump()}});
}

Reply FakeWebUI::Progress() const {
  std::lock_guard lock(state_mu_);
  if (!progress_route_) return NotFound();
  const bool running = steps_ > 0;
  const double progress = running ? static_cast<double>(step_) / steps_ : 0.0;
  double eta = 0;
  // Before the first step is done progress is 0 and the estimate would divide by it, so eta stays
  // 0. With 3 of 10 steps after 0.06 s, it is 0.06 / 0.3 - 0.06 = 0.14 s.
  if (running && step_ > 0) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    eta = elapsed / progress - elapsed;
  }
  return JsonReply(200, {{"progress", progress},
                         {"eta_relative", eta},
                         {"state",
                          {{"skipped", false},
                           {"interrupted", interrupted_},
                           {"stopping_generation", false},
                           {"job", running ? "scripts_txt2img" : ""},
                           {"job_count", running ? 1 : 0},
                           {"job_timestamp", running ? JobTimestamp() : "0"},
                           {"job_no", 0},
                           {"sampling_step", step_},
                           {"sampling_steps", steps_}}},
                         {"current_image", nullptr},
                         {"textinfo", nullptr}});
}

// Recorded and answered with 200 even when idle, but the flag is set only for a running
// generation, so an early interrupt does not carry over to the next request.
Reply FakeWebUI::InterruptNow() {
  std::lock_guard lock(state_mu_);
  const bool running = steps_ > 0;
  if (running) interrupted_ = true;
  interrupts_.push_back({.running = running, .at_step = step_});
  return JsonReply(200, json::object());
}

Reply FakeWebUI::SdModels() const {
  std::lock_guard lock(state_mu_);
  json list = json::array();
  for (const auto& c : checkpoints_)
    list.push_back(
        {{"title", c.Title()},
         {"model_name", c.name},
         {"hash", c.hash},
         {"sha256", c.hash + std::string(54, '0')},
         {"filename", "/home/user/webui/models/Stable-diffusion/" + c.name + ".safetensors"},
         {"config", nullptr}});
  return JsonReply(200, list);
}

Reply FakeWebUI::Options() const {
  std::lock_guard lock(state_mu_);
  return JsonReply(200, {{"samples_format", "png"},
                         {"sd_model_checkpoint", checkpoints_[loaded_].Title()},
                         {"sd_checkpoint_hash", checkpoints_[loaded_].hash + std::string(54, '0')},
                         {"CLIP_stop_at_last_layers", 1},
                         {"enable_pnginfo", true}});
}

}  // namespace brishka::fakes

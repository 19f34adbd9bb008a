/*
 * Imitates an image server with a job queue behind three HTTP interfaces. Handle routes each
 * request: the native route queues a job and answers at once, to be polled later, while the OpenAI
 * and web UI routes go through GenerateNow, which queues the same kind of job and waits for it to
 * end. One worker thread, Work, takes jobs from waiting_ in order and writes the outcome into
 * jobs_. Request threads, the worker and the test's setters share this state under state_mu_, and
 * state_cv_ wakes both the worker and the waiting requests.
 */
#include "fake_sdcpp.h"

#include <fmt/format.h>

#include <limits>

#include "core/base64.h"

namespace brishka::fakes {
namespace {

using nlohmann::json;

constexpr std::string_view kJobsPrefix = "/sdcpp/v1/jobs/";
constexpr std::string_view kExtraOpen = "<sd_cpp_extra_args>";
constexpr std::string_view kExtraClose = "</sd_cpp_extra_args>";
// Settle enforces this limit and Capabilities announces it. It is a multiple of 64, so a side of
// 4090 rounds up to exactly 4096 and still passes.
constexpr int kMaxSide = 4096;
// The percent signs and the space lie outside the base64 alphabet, so a strict decoder has to
// reject this text.
constexpr const char* kNotBase64 = "iVBORw0KGgo%%%not base64%%%";

// Wall-clock milliseconds. RecordOf treats a time of 0 as "has not happened yet".
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Reply JsonReply(int status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply ErrorReply(int status, const std::string& text) {
  return JsonReply(status, {{"error", text}});
}

// What nlohmann's parser (which the real server uses) says about a body that is not JSON,
// wrapped as the compatibility routes wrap an exception.
Reply ServerError(const std::string& message) {
  return JsonReply(500, {{"error", "server_error"}, {"message", message}});
}

// Parses the body a second time, now with exceptions on, only to obtain the parser's own message.
// GenerateNow calls it after the quiet parse has failed, so the normal way out is the catch.
Reply ParseFailure(const std::string& body) {
  try {
    const json unexpected = json::parse(body);
    return ServerError("unexpected body: " + unexpected.dump());
  } catch (const json::exception& e) {
    return ServerError(e.what());
  }
}

// Reads `key` of `obj` into `out` when it is there; false when it has the wrong type or
// does not fit.
template <class T>
bool Read(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  // An absent key and an explicit null both count as success and leave the default in `out`.
  if (it == obj.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return false;
    const auto v = it->get<std::int64_t>();
    // The value is read as 64 bits and compared before it is narrowed, so a width of 5000000000 is
    // refused instead of wrapping into some other int.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
  } else {
    if (!it->is_number()) return false;
  }
  out = it->get<T>();
  return true;
}

// Applies the native settings of `body` (the img_gen schema, also what
// <sd_cpp_extra_args> carries) to `s`. False when a field has the wrong type.
bool ApplyNative(const json& body, PictureSettings& s, int& batch_count) {
  if (!body.is_object()) return false;
  // The chain stops at the first bad field, and the fields before it have already been written.
  // After a false return the settings are half applied and must be dropped, as the callers do by
  // answering 400.
  bool ok = Read(body, "prompt", s.prompt) && Read(body, "negative_prompt", s.negative_prompt) &&
            Read(body, "width", s.width) && Read(body, "height", s.height) &&
            Read(body, "seed", s.seed) && Read(body, "batch_count", batch_count);
  // A sample_params that is not an object is passed over without an error, and so is a guidance
  // that is not one.
  if (auto it = body.find("sample_params"); ok && it != body.end() && it->is_object()) {
    ok = Read(*it, "sample_steps", s.steps) && Read(*it, "sample_method", s.sampler);
    if (auto g = it->find("guidance"); ok && g != it->end() && g->is_object())
      ok = Read(*g, "txt_cfg", s.cfg_scale);
  }
  return ok;
}

// Cuts the <sd_cpp_extra_args> block out of the prompt and applies it. False when the
// block is not a JSON object of native settings.
bool ApplyExtraArgs(PictureSettings& s, int& batch_count) {
  const auto open = s.prompt.find(kExtraOpen);
  if (open == std::string::npos) return true;
  const auto close = s.prompt.find(kExtraClose, open);
  // An opening tag without a closing one is not an error: the prompt keeps it as ordinary text.
  if (close == std::string::npos) return true;
  const std::string block =
      s.prompt.substr(open + kExtraOpen.size(), close - open - kExtraOpen.size());
  // The text on both sides of the block is joined and trimmed of spaces at its ends. "a cat "
  // followed by a block holding {"seed": 7} leaves the prompt "a cat" and sets the seed to 7.
  std::string rest = s.prompt.substr(0, open) + s.prompt.substr(close + kExtraClose.size());
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  const json extra = json::parse(block, nullptr, false);
  if (extra.is_discarded() || !extra.is_object()) return false;
  // The shortened prompt is stored before the block is applied, so a "prompt" inside the block
  // replaces it.
  s.prompt = rest;
  return ApplyNative(extra, s, batch_count);
}

// The checks the server makes before it accepts settings; the reason when it refuses.
std::optional<std::string> Settle(PictureSettings& s, int batch_count) {
  // This check has to come before the rounding, because RoundUpTo64 returns at least 64 and would
  // turn a zero or negative side into a valid one.
  if (s.width <= 0 || s.height <= 0) return "width and height must be positive";
  s.width = RoundUpTo64(s.width);
  s.height = RoundUpTo64(s.height);
  // The limit applies to the rounded size: 4097 becomes 4160 and is refused.
  if (s.width > kMaxSide || s.height > kMaxSide)
    return fmt::format("width and height must be at most {}", kMaxSide);
  if (s.steps < 1) return "sample_steps must be positive";
  if (batch_count < 1 || batch_count > 8) return "batch_count must be within 1 and 8";
  // A random seed is settled here, before the job is queued, so the pictures, the job's record and
  // the answer to the client all use the same concrete number.
  if (s.seed < 0) s.seed = DrawSeed();
  return std::nullopt;
}

// Callers index the table with the numeric value of Status, so the names must stay in the order of
// that enum.
const char* StatusName(int status) {
  static const char* names[] = {"queued", "generating", "completed", "failed", "cancelled"};
  return names[status];
}

}  // namespace

FakeSdCpp::FakeSdCpp(int port) {
  // The thread starts in the constructor's body, when the members it uses are already initialised,
  // and before the server begins to take requests.
  worker_ = std::thread([this] { Work(); });
  Start(port);
}

FakeSdCpp::~FakeSdCpp() {
  {
    // The flag is set under the mutex so that a thread which has just checked its condition but
    // does not sleep yet cannot miss the wake-up. Waiters are released before Stop, so a request
    // held in AwaitJob can return, and the worker must have seen the flag before join can finish.
    std::lock_guard lock(state_mu_);
    shutting_down_ = true;
  }
  state_cv_.notify_all();
  Stop();
  worker_.join();
}

void FakeSdCpp::SetGenerationTime(std::chrono::milliseconds d) {
  std::lock_guard lock(state_mu_);
  generation_time_ = d;
}

// These jobs go straight into the queue without the max_queue_ check but do count towards it. With
// the worker stalled and a limit of 8, eight of them make the next Enqueue answer 429.
void FakeSdCpp::AddForeignJobs(int n) {
  for (int i = 0; i < n; ++i) {
    PictureSettings s;
    s.prompt = fmt::format("another client's picture {}", i + 1);
    std::lock_guard lock(state_mu_);
    s.model = model_;
    // The counter keeps ids apart when two jobs start in the same millisecond. ResetServer leaves
    // it running, so an id from before a reset does not come back.
    const std::string id = fmt::format("job_{:x}_{:08x}", NowMs(), next_id_++);
    jobs_[id] = JobEntry{.id = id, .settings = s, .created = NowMs()};
    waiting_.push_back(id);
  }
  state_cv_.notify_all();
}

void FakeSdCpp::SetStalled(bool on) {
  {
    std::lock_guard lock(state_mu_);
    stalled_ = on;
  }
  state_cv_.notify_all();
}

// Replaces an earlier setting instead of adding to it. The count drops when the worker takes up a
// job, so another client's job uses up a failure too.
void FakeSdCpp::FailNext(int times, std::string message) {
  std::lock_guard lock(state_mu_);
  fail_times_ = times;
  fail_message_ = std::move(message);
}

void FakeSdCpp::SetLoseJobs(bool on) {
  std::lock_guard lock(state_mu_);
  lose_jobs_ = on;
}

void FakeSdCpp::SetMaxQueue(int n) {
  std::lock_guard lock(state_mu_);
  max_queue_ = n;
}

void FakeSdCpp::SetModel(std::string stem) {
  std::lock_guard lock(state_mu_);
  model_ = std::move(stem);
}

std::vector<FakeSdCpp::Cancel> FakeSdCpp::Cancels() const {
  std::lock_guard lock(state_mu_);
  return cancels_;
}

// One entry per job the worker has started, failed ones included. A batch appears once, with the
// seed of its first picture.
std::vector<PictureSettings> FakeSdCpp::Generated() const {
  std::lock_guard lock(state_mu_);
  return generated_;
}

std::vector<std::string> FakeSdCpp::WaitingJobs() const {
  std::lock_guard lock(state_mu_);
  return {waiting_.begin(), waiting_.end()};
}

std::optional<json> FakeSdCpp::Job(const std::string& id) const {
  std::lock_guard lock(state_mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return RecordOf(it->second);
}

// Settings take effect one by one through the setters, which lock for themselves. An unknown key
// or a wrong type ends the loop with false, and the settings applied before it stay in force.
bool FakeSdCpp::ConfigureServer(const json& settings) {
  for (const auto& [key, value] : settings.items()) {
    if (key == "generation_ms" && value.is_number_integer()) {
      SetGenerationTime(std::chrono::milliseconds(value.get<int>()));
    } else if (key == "foreign_jobs" && value.is_number_integer()) {
      AddForeignJobs(value.get<int>());
    } else if (key == "stalled" && value.is_boolean()) {
      SetStalled(value.get<bool>());
    } else if (key == "fail" && value.is_object()) {
      FailNext(value.value("times", 1),
               value.value("message", "generate_image returned no results"));
    } else if (key == "lose_jobs" && value.is_boolean()) {
      SetLoseJobs(value.get<bool>());
    } else if (key == "max_queue" && value.is_number_integer()) {
      SetMaxQueue(value.get<int>());
    } else if (key == "model" && value.is_string()) {
      SetModel(value.get<std::string>());
    } else {
      return false;
    }
  }
  return true;
}

void FakeSdCpp::ResetServer() {
  {
    std::lock_guard lock(state_mu_);
    // The worker may be busy with one of these jobs. It looks the id up again when it is done and
    // drops the result if the entry is gone.
    jobs_.clear();
    waiting_.clear();
    cancels_.clear();
    generated_.clear();
    stalled_ = false;
    fail_times_ = 0;
    lose_jobs_ = false;
    max_queue_ = 8;
  }
  // Wakes requests waiting for a job that has just been forgotten, and the worker in case it was
  // stalled.
  state_cv_.notify_all();
}

json FakeSdCpp::State() const {
  std::lock_guard lock(state_mu_);
  json jobs = json::array(), cancels = json::array();
  for (const auto& [id, job] : jobs_) {
    json record = RecordOf(job);
    record.erase("result");  // the pictures would only bloat a test's log
    jobs.push_back(std::move(record));
  }
  for (const auto& c : cancels_)
    cancels.push_back({{"id", c.id}, {"was", c.was}, {"status", c.status}});
  return {{"jobs", jobs}, {"cancels", cancels}};
}

// Reads model_, so the caller must hold state_mu_; the function does not lock for itself.
PictureSettings FakeSdCpp::Defaults() const {
  PictureSettings s;
  s.sampler = "euler_a";
  s.model = model_;
  return s;
}

// The caller must hold state_mu_, since the position comes from the live queue. Positions start at
// 1 for the next job to run, and a job that is no longer queued reports 0.
json FakeSdCpp::RecordOf(const JobEntry& job) const {
  auto time = [](std::int64_t t) { return t ? json(t) : json(nullptr); };
  int position = 0;
  if (job.status == Status::kQueued)
    for (std::size_t i = 0; i < waiting_.size(); ++i)
      if (waiting_[i] == job.id) position = static_cast<int>(i) + 1;
  json record = {{"id", job.id},
                 {"kind", "img_gen"},
                 {"status", StatusName(static_cast<int>(job.status))},
                 {"cancel_requested", job.status == Status::kCancelled},
                 {"created", job.created},
                 {"started", time(job.started)},
                 {"completed", time(job.completed)},
                 {"queue_position", position},
                 {"result", nullptr},
                 {"error", nullptr}};
  if (job.status == Status::kCompleted) {
    json images = json::array();
    for (std::size_t i = 0; i < job.images.size(); ++i)
      images.push_back({{"index", i}, {"b64_json", job.images[i]}});
    record["result"] = {{"output_format", "png"}, {"images", images}};
  } else if (job.status == Status::kFailed || job.status == Status::kCancelled) {
    record["error"] = {{"code", job.error_code}, {"message", job.error_message}};
  }
  return record;
}

std::variant<std::string, Reply> FakeSdCpp::Enqueue(PictureSettings settings, int batch_count) {
  std::string id;
  {
    std::lock_guard lock(state_mu_);
    // Only waiting jobs count, not the one being generated. With a limit of 1, one job can run
    // while another waits, and a third is refused.
    if (static_cast<int>(waiting_.size()) >= max_queue_)
      return ErrorReply(429, "job queue is full");
    id = fmt::format("job_{:x}_{:08x}", NowMs(), next_id_++);
    jobs_[id] = JobEntry{
        .id = id, .settings = std::move(settings), .batch_count = batch_count, .created = NowMs()};
    waiting_.push_back(id);
  }
  state_cv_.notify_all();
  return id;
}

// Blocks until the job has completed, failed or been cancelled, so the caller still has to check
// the status. Gives nullopt when the server shuts down or the job has been forgotten.
std::optional<FakeSdCpp::JobEntry> FakeSdCpp::AwaitJob(const std::string& id) {
  std::unique_lock lock(state_mu_);
  std::optional<JobEntry> done;
  state_cv_.wait(lock, [&] {
    if (shutting_down_) return true;
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return true;  // forgotten by a reset
    if (it->second.status == Status::kQueued || it->second.status == Status::kGenerating)
      return false;
    // Copied while the lock is held, so a reset right afterwards cannot take the result away from
    // the waiting request.
    done = it->second;
    return true;
  });
  return done;
}

// Holds the lock except while it waits or renders. Jobs run one at a time, in the order they were
// queued.
void FakeSdCpp::Work() {
  std::unique_lock lock(state_mu_);
  for (;;) {
    state_cv_.wait(lock, [&] { return shutting_down_ || (!stalled_ && !waiting_.empty()); });
    if (shutting_down_) return;
    const std::string id = waiting_.front();
    waiting_.pop_front();
    auto it = jobs_.find(id);
    if (it == jobs_.end()) continue;
    it->second.status = Status::kGenerating;
    it->second.started = NowMs();
    // Copies are needed because the lock is given up below, and the entry may be erased in the
    // meantime.
    const PictureSettings settings = it->second.settings;
    const int batch_count = it->second.batch_count;
    generated_.push_back(settings);
    const bool fail = fail_times_ > 0;
    if (fail) --fail_times_;
    const std::string fail_message = fail_message_;
    state_cv_.notify_all();

    // The pretended generation time. The wait releases the lock, so status and cancel requests are
    // answered meanwhile, and a shutdown ends it early.
    if (state_cv_.wait_for(lock, generation_time_, [&] { return shutting_down_; })) return;
    std::vector<std::string> images;
    if (!fail) {
      // Rendering runs unlocked so that polling clients are not held up by it.
      lock.unlock();
      for (int i = 0; i < batch_count; ++i) {
        PictureSettings one = settings;
        // Pictures of a batch take consecutive seeds: a seed of 42 with three pictures gives 42,
        // 43 and 44.
        one.seed = settings.seed + i;
        images.push_back(core::Base64Encode(RenderPicture(one)));
      }
      lock.lock();
    }
    // The old iterator may be stale after the unlocked stretch, so the job is looked up anew. A
    // job that is still there is still generating, because CancelJob refuses to touch it in that
    // state.
    it = jobs_.find(id);
    if (it == jobs_.end()) continue;
    it->second.completed = NowMs();
    if (fail) {
      it->second.status = Status::kFailed;
      it->second.error_code = "generation_failed";
      it->second.error_message = fail_message;
    } else {
      it->second.status = Status::kCompleted;
      it->second.images = std::move(images);
    }
    state_cv_.notify_all();
  }
}

// Branches that assign `reply` go on to the base64 fault at the end, while those that return
// directly skip it. A new route that delivers pictures must therefore assign.
Reply FakeSdCpp::Handle(const RecordedRequest& request, const Fault* fault) {
  const std::string& p = request.path;
  const bool get = request.method == "GET", post = request.method == "POST";
  Reply reply;
  if (get && p == "/sdcpp/v1/capabilities") return Capabilities();
  if (post && p == "/sdcpp/v1/img_gen") return SubmitNative(request);
  if (p.starts_with(kJobsPrefix)) {
    const std::string rest = p.substr(kJobsPrefix.size());
    if (get && rest.find('/') == std::string::npos) {
      reply = JobStatus(rest);
    } else if (post && rest.ends_with("/cancel")) {
      // 7 is the length of "/cancel", so "job_1_2/cancel" yields the id "job_1_2".
      return CancelJob(rest.substr(0, rest.size() - 7));
    } else {
      reply.status = 404;
    }
  } else if (post && p == "/v1/images/generations") {
    reply = OpenAIGenerate(request);
  } else if (post && p == "/sdapi/v1/txt2img") {
    reply = WebUIGenerate(request);
  } else if (get && p == "/v1/models") {
    return Models();
  } else if (get && p == "/sdapi/v1/sd-models") {
    return SdModels();
  } else if (get && p == "/sdapi/v1/options") {
    return Options();
  } else {
    reply.status = 404;
    reply.content_type = "text/plain";
    return reply;
  }
  if (fault && fault->kind == FaultKind::kInvalidBase64 && reply.status == 200) {
    json body = json::parse(reply.body);
    // The result is null until a job completes, so a poll of an unfinished job passes through with
    // its pictures untouched. The three checks match the native, OpenAI and web UI answers in
    // turn.
    if (body.contains("result") && body["result"].is_object())
      for (auto& image : body["result"]["images"]) image["b64_json"] = kNotBase64;
    if (body.contains("data"))
      for (auto& image : body["data"]) image["b64_json"] = kNotBase64;
    if (body.contains("images"))
      for (auto& image : body["images"]) image = kNotBase64;
    reply.body = body.dump();
  }
  return reply;
}

Reply FakeSdCpp::Capabilities() const {
  std::lock_guard lock(state_mu_);
  const PictureSettings d = Defaults();
  const json defaults = {
      {"prompt", ""},
      {"negative_prompt", ""},
      {"clip_skip", -1},
      {"width", d.width},
      {"height", d.height},
      {"strength", 0.75},
      {"seed", d.seed},
      {"batch_count", 1},
      {"sample_params",
       {{"scheduler", "discrete"},
        {"sample_method", d.sampler},
        {"sample_steps", d.steps},
        {"eta", nullptr},
        {"shifted_timestep", 0},
        {"flow_shift", nullptr},
        {"guidance",
         {{"txt_cfg", d.cfg_scale}, {"img_cfg", nullptr}, {"distilled_guidance", 3.5}}}}},
      {"output_format", "png"},
      {"output_compression", 100}};
  const json formats = json::array({"png", "jpeg", "webp"});
  // cancel_queued and cancel_generating describe what CancelJob does: a waiting job can be
  // cancelled, a running one gets 409.
  const json features = {{"init_image", true},
                         {"mask_image", true},
                         {"control_image", true},
                         {"ip_adapter_image", false},
                         {"ref_images", true},
                         {"lora", true},
                         {"vae_tiling", true},
                         {"hires", true},
                         {"cache", true},
                         {"cancel_queued", true},
                         {"cancel_generating", false}};
  // The limits repeat rules kept elsewhere and must change with them: 64 is the floor of
  // RoundUpTo64, 8 the largest batch Settle accepts, and max_queue_ the bound in Enqueue.
  return JsonReply(
      200, {{"model",
             {{"name", model_ + ".safetensors"},
              {"stem", model_},
              {"path", "/models/" + model_ + ".safetensors"}}},
            {"current_mode", "img_gen"},
            {"supported_modes", json::array({"img_gen"})},
            {"defaults", defaults},
            {"output_formats", formats},
            {"features", features},
            {"defaults_by_mode", {{"img_gen", defaults}}},
            {"output_formats_by_mode", {{"img_gen", formats}}},
            {"features_by_mode", {{"img_gen", features}}},
            {"samplers",
             json::array({"euler", "euler_a", "heun", "dpm2", "dpm++2s_a", "dpm++2m", "lcm"})},
            {"schedulers", json::array({"discrete", "karras", "exponential", "sgm_uniform"})},
            {"loras", json::array()},
            {"upscalers",
             json::array({{{"name", "None"}}, {{"name", "Lanczos"}}, {{"name", "Nearest"}}})},
            {"limits",
             {{"min_width", 64},
              {"max_width", kMaxSide},
              {"min_height", 64},
              {"max_height", kMaxSide},
              {"max_batch_count", 8},
              {"max_queue_size", max_queue_}}}});
}

// Answers 202 as soon as the job is queued. The checks run before Enqueue, so a refused request
// leaves no job behind.
Reply FakeSdCpp::SubmitNative(const RecordedRequest& request) {
  if (request.body.empty()) return ErrorReply(400, "empty body");
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return ErrorReply(400, "invalid json");
  PictureSettings s;
  {
    // The lock covers only the read of the defaults, because Enqueue takes the same mutex further
    // down.
    std::lock_guard lock(state_mu_);
    s = Defaults();
  }
  int batch_count = 1;
  if (!ApplyNative(body, s, batch_count)) return ErrorReply(400, "invalid generation parameters");
  if (auto why = Settle(s, batch_count)) return ErrorReply(400, *why);
  auto queued = Enqueue(std::move(s), batch_count);
  if (auto* refused = std::get_if<Reply>(&queued)) return *refused;
  const std::string id = std::get<std::string>(queued);
  std::lock_guard lock(state_mu_);
  auto it = jobs_.find(id);
  // Between Enqueue and this lock a reset may have removed the job, in which case the present time
  // stands in.
  const std::int64_t created = it != jobs_.end() ? it->second.created : NowMs();
  // The client still receives a valid-looking id, but a later poll gets 404, as if the server had
  // lost the job. The worker may already have taken it, and then drops its result.
  if (lose_jobs_) {
    jobs_.erase(id);
    std::erase(waiting_, id);
  }
  return JsonReply(202, {{"id", id},
                         {"kind", "img_gen"},
                         {"status", "queued"},
                         {"created", created},
                         {"poll_url", std::string(kJobsPrefix) + id}});
}

Reply FakeSdCpp::JobStatus(const std::string& id) const {
  std::lock_guard lock(state_mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return ErrorReply(404, "job not found");
  return JsonReply(200, RecordOf(it->second));
}

Reply FakeSdCpp::CancelJob(const std::string& id) {
  std::lock_guard lock(state_mu_);
  auto it = jobs_.find(id);
  // Every cancel request is recorded, one for an unknown id too. `was` is taken before the status
  // changes, so a test sees the state the request met.
  Cancel record{.id = id, .was = "unknown"};
  Reply reply;
  if (it == jobs_.end()) {
    reply = ErrorReply(404, "job not found");
  } else {
    JobEntry& job = it->second;
    record.was = StatusName(static_cast<int>(job.status));
    if (job.status == Status::kGenerating) {
      reply = ErrorReply(409, "job is currently generating and cannot be interrupted yet");
    } else {
      // A job that has already ended is left as it is and its record is returned with 200.
      if (job.status == Status::kQueued) {
        std::erase(waiting_, id);
        job.status = Status::kCancelled;
        job.completed = NowMs();
        job.error_code = "cancelled";
        job.error_message = "job cancelled by client";
      }
      reply = JsonReply(200, RecordOf(job));
    }
  }
  record.status = reply.status;
  cancels_.push_back(record);
  return reply;
}

// The common path of the two waiting routes. `read` turns the route's own fields into settings or
// returns a refusal, and `answer` shapes the finished pictures into the route's reply.
Reply FakeSdCpp::GenerateNow(const RecordedRequest& request, const ReadFields& read,
                             const Answer& answer) {
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return ParseFailure(request.body);
  if (!body.is_object())
    return ServerError("[json.exception.type_error.306] cannot use value() with array");
  PictureSettings s;
  {
    std::lock_guard lock(state_mu_);
    s = Defaults();
  }
  int batch_count = 1;
  if (auto refused = read(body, s, batch_count)) return *refused;
  if (s.prompt.empty()) return ErrorReply(400, "prompt required");
  // Applied after the route's own fields, so the block wins over them. It also lets an OpenAI
  // request set a seed, for which that route reads no field. Settle comes last and so checks the
  // values from the block as well.
  if (!ApplyExtraArgs(s, batch_count)) return ErrorReply(400, "invalid sd_cpp_extra_args");
  if (auto why = Settle(s, batch_count)) return ErrorReply(400, *why);

  // Passes a copy, because `answer` needs the settled settings, including a drawn seed, once the
  // job is done.
  auto queued = Enqueue(s, batch_count);
  if (auto* refused = std::get_if<Reply>(&queued)) return *refused;
  auto done = AwaitJob(std::get<std::string>(queued));
  if (!done) return ServerError("server is stopping");
  if (done->status != Status::kCompleted) return ServerError(done->error_message);
  return answer(body, s, done->images);
}

Reply FakeSdCpp::OpenAIGenerate(const RecordedRequest& request) {
  auto read = [](const json& body, PictureSettings& s, int& batch_count) -> std::optional<Reply> {
    std::string size;
    if (!Read(body, "prompt", s.prompt) || !Read(body, "n", batch_count))
      return ServerError("[json.exception.type_error.302] type must be string, but is number");
    // Without a size the default 512x512 stays. "1024x768" sets both sides, while "large" yields
    // no numbers and is refused.
    if (!Read(body, "size", size) ||
        (!size.empty() && std::sscanf(size.c_str(), "%dx%d", &s.width, &s.height) != 2))
      return ErrorReply(400, "invalid size");
    return std::nullopt;
  };
  auto answer = [](const json&, const PictureSettings&, const std::vector<std::string>& images) {
    json data = json::array();
    for (const auto& image : images) data.push_back({{"b64_json", image}});
    // `created` is in whole seconds here, unlike the milliseconds in the native job records.
    return JsonReply(200, {{"created", NowMs() / 1000}, {"output_format", "png"}, {"data", data}});
  };
  return GenerateNow(request, read, answer);
}

Reply FakeSdCpp::WebUIGenerate(const RecordedRequest& request) {
  auto read = [](const json& body, PictureSettings& s, int& batch_count) -> std::optional<Reply> {
    if (!(Read(body, "prompt", s.prompt) && Read(body, "negative_prompt", s.negative_prompt) &&
          Read(body, "width", s.width) && Read(body, "height", s.height) &&
          Read(body, "steps", s.steps) && Read(body, "cfg_scale", s.cfg_scale) &&
          Read(body, "seed", s.seed) && Read(body, "batch_size", batch_count) &&
          Read(body, "sampler_name", s.sampler)))
      return ServerError("[json.exception.type_error.302] type must be number, but is string");
    return std::nullopt;
  };
  auto answer = [](const json& body, const PictureSettings& s,
                   const std::vector<std::string>& images) {
    // This server's info is its own generation record, not the web UI's (no all_seeds).
    const json info = {{"prompt", s.prompt},       {"negative_prompt", s.negative_prompt},
                       {"seed", s.seed},           {"width", s.width},
                       {"height", s.height},       {"steps", s.steps},
                       {"cfg_scale", s.cfg_scale}, {"sample_method", s.sampler}};
    // `info` is a JSON document stored as a string, so a client has to parse it separately. Its
    // seed belongs to the first picture of the batch; the others follow by one each.
    return JsonReply(200, {{"images", images}, {"parameters", body}, {"info", info.dump()}});
  };
  return GenerateNow(request, read, answer);
}

// The id is fixed and does not follow SetModel, so no shared state is read and no lock is needed.
Reply FakeSdCpp::Models() const {
  return JsonReply(
      200, {{"object", "list"},
            {"data",
             json::array({{{"id", "sd-cpp-local"}, {"object", "model"}, {"owned_by", "local"}}})}});
}

Reply FakeSdCpp::SdModels() const {
  std::lock_guard lock(state_mu_);
  return JsonReply(
      200,
      json::array({{{"title", model_},
                    {"model_name", model_},
                    {"filename", model_ + ".safetensors"},
                    {"hash", "00000000"},
                    {"sha256", "0000000000000000000000000000000000000000000000000000000000000000"},
                    {"config", nullptr}}}));
}

Reply FakeSdCpp::Options() const {
  std::lock_guard lock(state_mu_);
  // Gives the same name as the title in SdModels, so a client can find the loaded model in that
  // list.
  return JsonReply(200, {{"samples_format", "png"}, {"sd_model_checkpoint", model_}});
}

}  // namespace brishka::fakes

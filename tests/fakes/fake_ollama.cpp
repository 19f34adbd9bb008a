/*
 * Plays an Ollama server for tests: it lists, describes, runs and pulls models that exist only as
 * FakeModel records. Handle parses the body and routes it; Generate looks the model up and passes
 * it to GenerateImage or GenerateText, and Pull adds to the installed list that Tags, Show and
 * Find read. Streamed answers are built whole, as NDJSON chunks in the Reply, before any of it is
 * returned. Settings and model lists are guarded by state_mu_, which is not recursive, so Find,
 * AddModel and the setters must be called without it held.
 */
#include "fake_ollama.h"

#include <fmt/format.h>

#include <cstdio>
#include <random>
#include <tuple>

#include "core/base64.h"
#include "fake_png.h"

namespace brishka::fakes {
namespace {

using nlohmann::json;

// GenerateText recognises a task by these exact opening words. If the application's prompts start
// differently, they get the generic answer instead.
const char* kOptimizeInstruction = "Optimize the following image generation prompt.";
const char* kTranslateInstruction = "Translate the following text to English.";

// UTC time with a nine-digit fraction. The zero padding matters: 5 ms past the second must read
// .005000000, not .5000000.
std::string CreatedAt() {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
            1'000'000'000;
  return fmt::format("{}.{:09d}Z", buf, ns);
}

std::string Digest(const std::string& seed) {
  std::uint64_t h = 1469598103934665603ull;
  std::string out = "sha256:";
  for (int block = 0; block < 4; ++block) {
    for (unsigned char c : seed + std::to_string(block)) h = (h ^ c) * 1099511628211ull;
    out += fmt::format("{:016x}", h);
  }
  return out;
}

// One NDJSON record. dump() escapes newlines inside strings, so the only real line break is the
// one added here.
std::string Line(const json& j) { return j.dump() + "\n"; }

bool Has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// An empty family turns "families" into null rather than a list holding an empty string.
json DetailsOf(const FakeModel& m) {
  return {{"parent_model", ""},
          {"format", "gguf"},
          {"family", m.family},
          {"families", m.family.empty() ? json(nullptr) : json::array({m.family})},
          {"parameter_size", m.parameter_size},
          {"quantization_level", m.quantization_level}};
}

Reply JsonReply(int status, const json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply ErrorReply(int status, const std::string& text) {
  Reply r;
  r.status = status;
  r.body = OllamaError(text);
  return r;
}

// Whether `version` ("0.32.6", "v0.40.0-rc1") is 0.32.6 or later: the versions without
// image generation.
bool ImageGenerationRemoved(const std::string& version) {
  // A leading v is skipped and parsing stops at the first character that does not fit, so
  // "v0.40.0-rc1" reads as 0.40.0. Missing parts stay 0: "0.33" is 0.33.0 and counts as later,
  // while text without numbers is 0.0.0 and counts as earlier. The tuples compare part by part, so
  // 0.32.5 is below the limit and 0.32.6 meets it.
  int major = 0, minor = 0, patch = 0;
  std::sscanf(version.c_str() + (version.starts_with('v') ? 1 : 0), "%d.%d.%d", &major, &minor,
              &patch);
  return std::tie(major, minor, patch) >= std::make_tuple(0, 32, 6);
}

std::int64_t RandomSeed() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Dropping 33 of the 64 bits leaves 31, so the seed is never negative and fits a signed 32-bit
  // integer.
  return static_cast<std::int64_t>(rng() >> 33);
}

}  // namespace

// Capabilities decide which path a model takes: "image" sends it to GenerateImage, anything else
// to GenerateText, where "vision" allows picture descriptions. The values follow the field order
// of FakeModel, so a field inserted there shifts them.
std::vector<FakeModel> DefaultOllamaModels() {
  return {
      {"x/z-image-turbo:latest", {"image"}, "zimage", "6B", "Q8_0", 6'200'000'000},
      {"gnokit/improve-prompt:latest", {"completion"}, "llama", "1B", "Q4_K_M", 807'000'000},
      {"translategemma:4b", {"completion"}, "gemma3", "4.3B", "Q4_K_M", 3'300'000'000},
      {"qwen3-vl:4b",
       {"completion", "vision", "tools", "thinking"},
       "qwen3vl",
       "4.4B",
       "Q4_K_M",
       3'300'000'000},
  };
}

// The "image" entry is pulled as a single layer, the others as three.
std::vector<FakeModel> DefaultPullableModels() {
  return {
      {"llama3.2:3b", {"completion", "tools"}, "llama", "3.2B", "Q4_K_M", 2'019'000'000},
      {"llava:7b", {"completion", "vision"}, "llama", "7B", "Q4_0", 4'700'000'000},
      {"x/flux2-klein:latest", {"image"}, "flux", "4B", "Q8_0", 5'700'000'000},
      {"realesrgan-x4plus", {"completion"}, "esrgan", "17M", "F16", 67'000'000},
  };
}

FakeOllama::FakeOllama(OllamaGeneration generation, int port)
    : generation_(generation),
      version_(VersionOf(generation)),
      models_(DefaultOllamaModels()),
      pullable_(DefaultPullableModels()) {
  // Started last, when the version and both model lists are in place for the first request.
  Start(port);
}

// Stopped here because requests run through this class's Handle and members, which no longer exist
// in the base destructor.
FakeOllama::~FakeOllama() { Stop(); }

std::string FakeOllama::VersionOf(OllamaGeneration g) {
  switch (g) {
    case OllamaGeneration::kV0_14:
      return "0.14.3";
    case OllamaGeneration::kV0_20:
      return "0.20.0";
    case OllamaGeneration::kV0_32_5:
      return "0.32.5";
    case OllamaGeneration::kV0_32_6:
      return "0.32.6";
  }
  return "0.32.5";
}

// Both fields change under one lock, so no request sees a generation paired with the version of
// another.
void FakeOllama::SetGeneration(OllamaGeneration generation) {
  std::lock_guard lock(state_mu_);
  generation_ = generation;
  version_ = VersionOf(generation);
}

// Leaves generation_ alone: Tags and the choice to stream image answers still go by the
// generation, while the refusal of image generation goes by this version.
void FakeOllama::SetVersion(std::string version) {
  std::lock_guard lock(state_mu_);
  version_ = std::move(version);
}

void FakeOllama::SetModels(std::vector<FakeModel> models) {
  std::lock_guard lock(state_mu_);
  models_ = std::move(models);
}

// A model of the same name is replaced, not duplicated, and the new one goes to the end of the
// list. The erase has to come first, since it compares with model.name before model is moved from.
void FakeOllama::AddModel(FakeModel model) {
  std::lock_guard lock(state_mu_);
  std::erase_if(models_, [&](const FakeModel& m) { return m.name == model.name; });
  models_.push_back(std::move(model));
}

void FakeOllama::SetPullable(std::vector<FakeModel> models) {
  std::lock_guard lock(state_mu_);
  pullable_ = std::move(models);
}

void FakeOllama::SetPullInterval(std::chrono::milliseconds d) {
  std::lock_guard lock(state_mu_);
  pull_interval_ = d;
}

void FakeOllama::SetImageDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_mu_);
  image_delay_ = d;
}

std::vector<std::string> FakeOllama::ModelNames() const {
  std::lock_guard lock(state_mu_);
  std::vector<std::string> names;
  for (const auto& m : models_) names.push_back(m.name);
  return names;
}

// Tries the name as given and with ":latest" added, so "x/z-image-turbo" finds
// "x/z-image-turbo:latest", but "qwen3-vl" does not find "qwen3-vl:4b". Returns a copy, which
// stays valid after the lock is released even if the list changes.
std::optional<FakeModel> FakeOllama::Find(const std::string& name) const {
  std::lock_guard lock(state_mu_);
  for (const auto& m : models_)
    if (m.name == name || m.name == name + ":latest") return m;
  return std::nullopt;
}

bool FakeOllama::ConfigureServer(const json& settings) {
  // Keys come in sorted order, so "generation" is applied before "version" and an explicit version
  // wins when both are sent. Settings applied before a refused key stay in force.
  for (const auto& [key, value] : settings.items()) {
    if (key == "generation" && value.is_string()) {
      const std::string v = value;
      // The older two match by prefix, so any patch version will do. The 0.32 releases need the
      // full version, because .5 and .6 behave differently.
      if (v.starts_with("0.14"))
        SetGeneration(OllamaGeneration::kV0_14);
      else if (v.starts_with("0.20"))
        SetGeneration(OllamaGeneration::kV0_20);
      else if (v == "0.32.5")
        SetGeneration(OllamaGeneration::kV0_32_5);
      else if (v == "0.32.6")
        SetGeneration(OllamaGeneration::kV0_32_6);
      else
        return false;
    } else if (key == "version" && value.is_string()) {
      SetVersion(value.get<std::string>());
    } else if (key == "pull_interval_ms" && value.is_number_integer()) {
      SetPullInterval(std::chrono::milliseconds(value.get<int>()));
    } else if (key == "image_delay_ms" && value.is_number_integer()) {
      SetImageDelay(std::chrono::milliseconds(value.get<int>()));
    } else if (key == "add_model" && value.is_object() && value.contains("name")) {
      // Just the name and capabilities are read; family, sizes and quantization keep the FakeModel
      // defaults. Without capabilities the model is a plain text model.
      FakeModel m;
      m.name = value.value("name", "");
      m.capabilities = value.value("capabilities", std::vector<std::string>{"completion"});
      AddModel(m);
    } else {
      return false;
    }
  }
  return true;
}

Reply FakeOllama::Handle(const RecordedRequest& request, const Fault* fault) {
  const std::string& p = request.path;
  // The body may turn out not to be an object, so Show, Generate and Pull each test for that
  // before calling value(), which throws on other types.
  const json body = request.Json();
  if (request.method == "GET" && p == "/") {
    Reply r;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "Ollama is running";
    return r;
  }
  if (request.method == "GET" && p == "/api/version") {
    std::lock_guard lock(state_mu_);
    return JsonReply(200, {{"version", version_}});
  }
  if (request.method == "GET" && p == "/api/tags") return Tags();
  if (request.method == "POST" && p == "/api/show") return Show(body);
  if (request.method == "POST" && p == "/api/generate") return Generate(body, fault);
  if (request.method == "POST" && p == "/api/pull") return Pull(body, fault);
  Reply r;
  r.status = 404;
  r.content_type = "text/plain";
  r.body = "404 page not found";
  return r;
}

Reply FakeOllama::Tags() const {
  std::lock_guard lock(state_mu_);
  // Decided by the generation, not by version_, so SetVersion alone does not make capabilities
  // appear or vanish.
  const bool caps =
      generation_ == OllamaGeneration::kV0_32_5 || generation_ == OllamaGeneration::kV0_32_6;
  json models = json::array();
  for (const auto& m : models_) {
    json entry = {{"name", m.name},
                  {"model", m.name},
                  {"modified_at", "2025-11-02T10:14:03.512345678Z"},
                  {"size", m.size},
                  {"digest", Digest(m.name).substr(7)},
                  {"details", DetailsOf(m)}};
    if (caps && !m.capabilities.empty()) entry["capabilities"] = m.capabilities;
    models.push_back(entry);
  }
  return JsonReply(200, {{"models", models}});
}

Reply FakeOllama::Show(const json& body) const {
  std::string name;
  if (body.is_object()) {
    name = body.value("model", "");
    // "name" is accepted when "model" is absent or empty, as in Pull. Generate takes "model"
    // alone.
    if (name.empty()) name = body.value("name", "");
  }
  if (name.empty()) return ErrorReply(400, "model is required");
  auto m = Find(name);
  if (!m) return ErrorReply(404, fmt::format("model '{}' not found", name));
  // Capabilities are included for each generation here, so a client can still learn them where
  // Tags leaves them out.
  return JsonReply(
      200,
      {{"license", "Apache License\nVersion 2.0, January 2004"},
       {"modelfile", fmt::format("# Modelfile generated by \"ollama show\"\nFROM {}\n", m->name)},
       {"parameters", "temperature 0.7\nnum_ctx 4096\nstop \"<|im_end|>\""},
       {"template", "{{ .System }}\n{{ .Prompt }}"},
       {"details", DetailsOf(*m)},
       {"model_info",
        {{"general.architecture", m->family}, {"general.parameter_count", 4'000'000'000}}},
       {"capabilities", m->capabilities},
       {"modified_at", "2025-11-02T10:14:03.512345678Z"}});
}

Reply FakeOllama::Generate(const json& body, const Fault* fault) {
  if (!body.is_object()) return ErrorReply(400, "invalid request body");
  const std::string name = body.value("model", "");
  if (name.empty()) return ErrorReply(400, "model is required");
  // The lookup precedes the prompt check, so loading an unknown model gives 404 rather than a
  // "load" answer.
  auto model = Find(name);
  if (!model) return ErrorReply(404, fmt::format("model '{}' not found", name));

  // Generation never pulls: a model that is merely pullable is not found until Pull has installed
  // it.
  const bool is_image = Has(model->capabilities, "image");
  const std::string prompt = body.value("prompt", "");
  if (prompt.empty() && !body.contains("images")) {
    // A request without a prompt only loads the model.
    return JsonReply(200, {{"model", model->name},
                           {"created_at", CreatedAt()},
                           {"response", ""},
                           {"done", true},
                           {"done_reason", "load"}});
  }
  if (is_image) return GenerateImage(*model, body, fault);
  return GenerateText(*model, body);
}

Reply FakeOllama::GenerateImage(const FakeModel& model, const json& body, const Fault* fault) {
  OllamaGeneration generation;
  std::chrono::milliseconds delay, interval;
  bool removed;
  {
    // One lock takes a consistent set of settings. It is released before drawing and sleeping, so
    // other requests and setters are not held up.
    std::lock_guard lock(state_mu_);
    generation = generation_;
    delay = image_delay_;
    interval = pull_interval_;
    removed = ImageGenerationRemoved(version_);
  }
  if (removed) return ErrorReply(400, "image generation models are not currently supported");

  // Returns 0 for a missing key, a non-number or a value that is not an object, and callers treat
  // 0 as "use the default". Fractions are cut off: 512.7 gives 512.
  auto number = [](const json& j, const char* key) -> std::int64_t {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return 0;
    return j[key].get<std::int64_t>();
  };
  std::int64_t width = number(body, "width"), height = number(body, "height");
  // The upper limit is checked before the defaults are filled in. Afterwards both sides lie in
  // 1..4096, so the casts to int further down lose nothing.
  if (width > 4096 || height > 4096) return ErrorReply(400, "width and height must be <= 4096");
  if (width <= 0) width = 1024;
  if (height <= 0) height = 1024;
  std::int64_t steps = number(body, "steps");
  if (steps <= 0) steps = 9;
  // Real servers take the seed from the options only; 0 means random.
  std::int64_t seed = number(body.value("options", json::object()), "seed");
  if (seed == 0) seed = RandomSeed();

  json final = {{"model", model.name},
                {"created_at", CreatedAt()},
                {"response", ""},
                {"done", true},
                {"done_reason", "stop"},
                {"total_duration", 4'213'000'000},
                {"load_duration", 1'020'000'000}};
  // The two faults differ in what the client sees: kInvalidBase64 sends an "image" that cannot be
  // decoded, kDoneNoImage sends a finished answer with no "image" key at all.
  if (fault && fault->kind == FaultKind::kInvalidBase64) {
    final["image"] = "iVBORw0KGgo###this is not base64###";
  } else if (!(fault && fault->kind == FaultKind::kDoneNoImage)) {
    final["image"] = core::Base64Encode(PhotoLikePng(
        static_cast<int>(width), static_cast<int>(height), body.value("prompt", ""), seed));
  }

  const bool streamed = body.value("stream", true) || generation == OllamaGeneration::kV0_14;
  const bool error_line = fault && fault->kind == FaultKind::kErrorLine;
  const std::string error_text = error_line && !fault->body.empty()
                                     ? fault->body
                                     : "llama runner process has terminated: signal: killed";
  if (!streamed) {
    // The delay is waited out here only for a single answer. A streamed one spreads it over its
    // lines through r.interval.
    if (delay.count() > 0 && SleepFor(delay)) return ErrorReply(500, "server stopping");
    if (error_line) return ErrorReply(500, error_text);
    return JsonReply(200, final);
  }
  Reply r;
  r.content_type = "application/x-ndjson";
  r.stream = true;
  // A 900 ms delay over 9 steps gives 100 ms per line. The division is whole milliseconds, so a
  // delay shorter than the step count gives 0. Without a delay the pull interval applies. steps is
  // at least 1 here, so it cannot divide by zero.
  r.interval = delay.count() > 0 ? delay / steps : interval;
  for (std::int64_t i = 1; i <= steps; ++i) {
    r.chunks.push_back(Line({{"model", model.name},
                             {"created_at", CreatedAt()},
                             {"response", ""},
                             {"done", false},
                             {"completed", i},
                             {"total", steps}}));
    // The error follows the second progress line, or the first if there is just one step.
    // Returning here leaves out the "done" line, so the stream ends on the error.
    if (error_line && i == std::min<std::int64_t>(steps, 2)) {
      r.chunks.push_back(Line({{"error", error_text}}));
      return r;
    }
  }
  r.chunks.push_back(Line(final));
  return r;
}

Reply FakeOllama::GenerateText(const FakeModel& model, const json& body) {
  const std::string prompt = body.value("prompt", "");
  std::string answer;
  // nullopt means the prompt is not this task, so the next branch is tried. An empty string still
  // counts as a match, with no user text found.
  auto after_instruction = [&](const char* instruction) -> std::optional<std::string> {
    if (!prompt.starts_with(instruction)) return std::nullopt;
    // The user's text follows the instruction's last line.
    auto tab = prompt.rfind("\n\t");
    // Finds the last tab-indented line, then the newline that ends it. For an instruction followed
    // by "\n\tKeep it short.\na red cat" the result is "a red cat".
    auto pos = tab == std::string::npos ? tab : prompt.find("\n", tab + 1);
    return pos == std::string::npos ? std::string() : prompt.substr(pos + 1);
  };
  if (auto text = after_instruction(kOptimizeInstruction)) {
    answer =
        *text + ", highly detailed, soft natural light, shallow depth of field, 35mm photograph";
  } else if (auto t = after_instruction(kTranslateInstruction)) {
    answer = *t;
  } else if (body.contains("images") && Has(model.capabilities, "vision")) {
    static const char* descriptions[] = {
        "A wide landscape photograph at golden hour, rolling hills under a glowing sky, warm "
        "orange and teal palette, soft diffused light, low sun near the horizon, cinematic "
        "composition, subtle film grain.",
        "A moody evening scene with layered hills fading into haze, a pale sun behind thin "
        "clouds, muted blue and violet tones, gentle gradients, calm and minimal composition.",
        "A bright daytime vista with a clear sky, green and ochre fields in the foreground, "
        "crisp natural light, high dynamic range, wide-angle lens, photorealistic detail.",
    };
    // The same images give the same description within one run; std::hash promises no more than
    // that across runs.
    std::size_t h = std::hash<std::string>{}(body["images"].dump());
    answer = descriptions[h % 3];
  } else {
    answer = "Here is my answer to: " + prompt;
  }

  json final = {{"model", model.name},
                {"created_at", CreatedAt()},
                {"response", answer},
                {"done", true},
                {"done_reason", "stop"},
                {"context", json::array({151644, 872, 198})},
                {"total_duration", 812'000'000},
                {"load_duration", 21'000'000},
                {"prompt_eval_count", 42},
                {"prompt_eval_duration", 90'000'000},
                {"eval_count", 37},
                {"eval_duration", 700'000'000}};
  if (!body.value("stream", true)) return JsonReply(200, final);

  Reply r;
  r.content_type = "application/x-ndjson";
  r.stream = true;
  std::size_t at = 0;
  // Cuts before each space and keeps the space with the word after it: "Here is my" becomes
  // "Here", " is", " my", so joining the pieces restores the answer exactly. Searching from at + 1
  // steps over that leading space, without which the loop would not advance. An empty answer
  // yields just the final line.
  while (at < answer.size()) {
    std::size_t next = answer.find(' ', at + 1);
    if (next == std::string::npos) next = answer.size();
    r.chunks.push_back(Line({{"model", model.name},
                             {"created_at", CreatedAt()},
                             {"response", answer.substr(at, next - at)},
                             {"done", false}}));
    at = next;
  }
  // The text has already gone out in pieces; repeating it here would double it for a client that
  // joins the responses.
  final["response"] = "";
  r.chunks.push_back(Line(final));
  return r;
}

Reply FakeOllama::Pull(const json& body, const Fault* fault) {
  std::string name = body.is_object() ? body.value("model", "") : "";
  if (name.empty() && body.is_object()) name = body.value("name", "");
  if (name.empty()) return ErrorReply(400, "model is required");

  // Find must run before the lock below, as it takes the same mutex. Installed models come first,
  // so pulling one again works and shows the same progress.
  std::optional<FakeModel> model = Find(name);
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(state_mu_);
    interval = pull_interval_;
    if (!model)
      for (const auto& m : pullable_)
        if (m.name == name || m.name == name + ":latest") model = m;
  }

  Reply r;
  r.content_type = "application/x-ndjson";
  r.stream = true;
  r.interval = interval;
  r.chunks.push_back(Line({{"status", "pulling manifest"}}));
  // An unknown model is reported as an error line inside the stream, after "pulling manifest", not
  // through ErrorReply. Clients have to read the lines to notice it.
  if (!model) {
    r.chunks.push_back(Line({{"error", "pull model manifest: file does not exist"}}));
    return r;
  }

  // kStatus stands for "no fault", as no branch below tests for it. The branches that read fault->
  // therefore run only when fault is not null.
  const FaultKind kind = fault ? fault->kind : FaultKind::kStatus;
  if (kind == FaultKind::kEndless) {
    r.chunks.push_back(Line({{"status", "pulling " + Digest(model->name).substr(7, 12)},
                             {"digest", Digest(model->name)},
                             {"total", model->size},
                             {"completed", 1024}}));
    // Returns before AddModel, so an endless pull never installs the model. A delay in the fault
    // overrides the pull interval.
    r.endless = true;
    if (fault->delay.count() > 0) r.interval = fault->delay;
    return r;
  }

  struct Layer {
    std::string status, digest;
    std::int64_t total;
  };
  std::vector<Layer> layers;
  if (Has(model->capabilities, "image")) {
    layers.push_back({"pulling model", "sha256:model", model->size});
  } else {
    // The suffixes #0, #1 and #2 give the layers different digests. The first carries the model's
    // size; the other two are tiny and test short downloads.
    for (int i = 0; i < 3; ++i) {
      std::string d = Digest(model->name + "#" + std::to_string(i));
      std::int64_t total = i == 0 ? model->size : (i == 1 ? 1480 : 487);
      layers.push_back({"pulling " + d.substr(7, 12), d, total});
    }
  }
  bool first = true;
  for (const auto& layer : layers) {
    const int steps = layer.total > 100'000 ? 8 : 1;
    for (int s = 0; s <= steps; ++s) {
      json line = {{"status", layer.status}, {"digest", layer.digest}, {"total", layer.total}};
      // Multiplying before dividing makes the last step land exactly on the total. For
      // 2,019,000,000 bytes in 8 steps, s = 1 gives 252,375,000 and s = 8 the full size; a
      // 1480-byte layer goes straight from 0 to 1480.
      std::int64_t completed = layer.total * s / steps;
      if (completed > 0) line["completed"] = completed;  // real servers leave out a zero
      r.chunks.push_back(Line(line));
      // Happens in each layer, and the pull still runs on to "success", so a client can be tested
      // for skipping bad lines. The three are cut-off JSON, plain text and an empty line.
      if (kind == FaultKind::kInvalidLines && s == 1) {
        r.chunks.push_back("{\"status\": \"pulling\", \"total\": \n");
        r.chunks.push_back("this is not json\n");
        r.chunks.push_back("\n");
      }
      if (kind == FaultKind::kLongLine && first && s == 1) {
        // Without a size in the fault the status is 71,680 characters long. The line is still
        // valid JSON; only its length is unusual.
        std::string big(fault->size ? fault->size : 70u << 10, 'z');
        r.chunks.push_back(Line({{"status", big}}));
      }
      // Comes after three progress lines, s = 0 to 2, of the first layer. That layer must exceed
      // 100,000 bytes, since a one-step layer never reaches s = 2. The return skips AddModel, so
      // the failed pull installs nothing.
      if (kind == FaultKind::kErrorLine && first && s == 2) {
        r.chunks.push_back(
            Line({{"error",
                   fault->body.empty() ? "max retries exceeded: unexpected EOF" : fault->body}}));
        return r;
      }
    }
    first = false;
  }
  r.chunks.push_back(Line({{"status", "verifying sha256 digest"}}));
  r.chunks.push_back(Line({{"status", "writing manifest"}}));
  r.chunks.push_back(Line({{"status", "removing unused layers"}}));
  r.chunks.push_back(Line({{"status", "success"}}));
  // Runs before the reply is sent, so Tags can list the model while the client is still reading
  // progress. An installed model is replaced by its own copy and moves to the end of the list.
  AddModel(*model);
  return r;
}

}  // namespace brishka::fakes

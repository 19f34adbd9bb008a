/*
 * Makes pictures on a stable-diffusion.cpp server through its job API: submit, receive a job id,
 * then poll that job until it completes, fails or runs out of time. GenerateImage runs the whole
 * sequence in the calling thread and reports progress from there. Three contexts divide the work:
 * the caller's, a picture context derived from it with the overall time limit, and the
 * application's for requests that must outlive a caller's cancel. Whenever the wait is cut short,
 * the server is asked to cancel the job and its reply becomes part of the error text.
 */
#include "imageapi/sdcpp_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/try.h"
#include "imageapi/image_server.h"

namespace brishka::imageapi {
namespace {

using apperrors::ErrorCode;
using apperrors::New;
using nlohmann::json;

constexpr const char* kServerName = "stable-diffusion.cpp server";
constexpr const char* kSubmitPath = "/sdcpp/v1/img_gen";
constexpr const char* kCapabilitiesPath = "/sdcpp/v1/capabilities";
constexpr std::string_view kJobsPath = "/sdcpp/v1/jobs/";

// Gives an empty string for a non-object, a missing key or a value that is not a string, so
// callers need only one test for "not there".
std::string Text(const json& obj, const char* key) {
  const json* value = obj.is_object() ? core::FindKey(obj, key) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A job id goes into the request path, so only the characters the server's own ids use
// ("job_<hex>_<hex>") are taken.
bool UsableJobId(std::string_view id) {
  // Excluding "/", "?" and "%" keeps the id a single path segment. "." and ".." pass the character
  // test but have a special meaning in a path, so they are ruled out by name.
  return !id.empty() && id.size() <= 128 &&
         std::all_of(id.begin(), id.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                     }) &&
         id != "." && id != "..";
}

// What the server knows of a job, from one look.
struct JobState {
  std::string status;
  int queue_position = 0;
  // Both pointers refer into the JSON given to ReadJob, so a JobState must not be used after that
  // document is gone.
  const json* result = nullptr;
  const json* error = nullptr;
};

// The status is the one field a job must have; without it there is nothing to act on and the
// answer counts as undecodable.
std::optional<JobState> ReadJob(const json& job) {
  if (!job.is_object()) return std::nullopt;
  JobState state;
  state.status = Text(job, "status");
  if (state.status.empty()) return std::nullopt;
  // The value is read as 64 bits and clamped before it is narrowed to int: -3 becomes 0 and
  // 5,000,000 becomes 1,000,000. A position that is absent or not an integer stays 0.
  if (const json* position = core::FindKey(job, "queue_position");
      position && position->is_number_integer())
    state.queue_position =
        static_cast<int>(std::clamp<std::int64_t>(position->get<std::int64_t>(), 0, 1'000'000));
  state.result = core::FindKey(job, "result");
  state.error = core::FindKey(job, "error");
  return state;
}

// The first image of a completed job's result.
Result<std::string> FirstImage(const JobState& job, const std::string& op) {
  std::string image;
  if (job.result && job.result->is_object())
    if (const json* images = core::FindKey(*job.result, "images"); images && images->is_array())
      for (const auto& item : *images) {
        // Entries without usable text are passed over, so an empty first entry does not hide a
        // picture in the second.
        image = Text(item, "b64_json");
        if (!image.empty()) break;
      }
  if (image.empty())
    return Fail(New(ErrorCode::kOllamaResponse,
                    fmt::format("{} returned no image data", kServerName), "", op));
  // Decoding serves only as a check; the base64 text is returned as the server sent it.
  if (!core::Base64Decode(image))
    return Fail(New(ErrorCode::kOllamaDecode,
                    fmt::format("{} returned invalid image data", kServerName), "", op));
  return image;
}

}  // namespace

// An empty result means "no model loaded or not this kind of server". Detection then moves on to
// the next probe, while ListModels reports it as a decode error.
std::optional<std::string> LoadedModelName(const json& capabilities) {
  if (!capabilities.is_object()) return std::nullopt;
  const json* model = core::FindKey(capabilities, "model");
  if (!model || !model->is_object()) return std::nullopt;
  std::string name = Text(*model, "name");
  if (name.empty()) name = Text(*model, "stem");
  if (name.empty()) return std::nullopt;
  return name;
}

SdCppClient::SdCppClient(core::Context app, std::string_view url, std::string key,
                         SdCppOptions options)
    : app_(std::move(app)),
      server_(ImageServer(url, std::move(key), kServerName)),
      options_(options) {
  // Zero or less selects the default of 300 s rather than a limit that has already passed.
  if (options_.timeout.count() <= 0) options_.timeout = 300s;
}

Result<std::vector<std::string>> SdCppClient::ListModels(const core::Context& ctx) const {
  BRK_TRY_ASSIGN(auto name,
                 FetchJson<std::string>(server_, ctx, kCapabilitiesPath, options_.request_timeout,
                                        kServerName, "capabilities", LoadedModelName));
  return std::vector<std::string>{kModelPrefix + name};
}

Result<Picture> SdCppClient::GenerateImage(const PictureRequest& request, const core::Context& ctx,
                                           const ProgressCallback& on_progress) const {
  // Runs before anything is sent, so an out-of-range seed never starts a job.
  BRK_TRY(CheckSeed(request));
  // The ordered variant writes keys in the order they are set here, which keeps the body text
  // predictable.
  nlohmann::ordered_json body;
  body["prompt"] = request.prompt;
  if (!request.negative_prompt.empty()) body["negative_prompt"] = request.negative_prompt;
  if (request.width > 0 && request.height > 0) {
    body["width"] = request.width;
    body["height"] = request.height;
  }
  body["seed"] = request.seed;
  body["batch_count"] = 1;
  // The step count sits in a nested object: 20 steps give "sample_params":{"sample_steps":20}.
  if (request.steps > 0) body["sample_params"] = {{"sample_steps", request.steps}};
  body["output_format"] = "png";

  // The picture's own time limit covers the wait in the server's queue too.
  const core::Context picture = core::Context::WithTimeout(ctx, options_.timeout);
  // A cancel does not cut the submission short: a server that has taken the job names
  // it only in its answer, and only by that name can the job be cancelled there. The
  // request's own time limit still bounds it.
  const core::Context submission = core::Context::WithTimeout(app_, options_.timeout);
  BRK_TRY_ASSIGN(auto submitted, serverapi::Send(server_,
                                                 {.method = "POST",
                                                  .path = kSubmitPath,
                                                  .json = core::Dump(body),
                                                  .timeout = options_.request_timeout},
                                                 submission));
  if (!submitted.Ok())
    return Fail(New(ErrorCode::kOllamaResponse,
                    fmt::format("{} refused the picture: {}", kServerName,
                                serverapi::ErrorMessage(submitted.body)),
                    fmt::format("status: {}", submitted.status), kSubmitPath));
  auto parsed = core::Parse(submitted.body);
  // An answer that is not JSON yields an empty id, which the check below turns into the same
  // decode error as an unusable one.
  const std::string id = parsed ? Text(*parsed, "id") : std::string();
  if (!UsableJobId(id))
    return Fail(New(ErrorCode::kOllamaDecode,
                    fmt::format("failed to decode {} response", kServerName),
                    Shortened(submitted.body), kSubmitPath));

  const std::string job_path = std::string(kJobsPath) + id;
  std::optional<PictureProgress> last_report;
  // Passes on only changes: looks that find queue positions 3, 3 and 2 give two reports. The first
  // look is always reported, because an empty optional differs from any value. The callback runs
  // on the calling thread, so a slow one delays the next look.
  auto report = [&](const PictureProgress& p) {
    if (on_progress && last_report != p) on_progress(p);
    last_report = p;
  };
  // These describe the job as last seen, for the time-out message. The starting values cover a
  // limit that passes before the first look.
  std::string last_status = "queued";
  int last_position = 0;
  // Call it only once `picture` is done. If the caller's context is done too, this is a cancel;
  // otherwise the picture's own limit has passed. It sends the cancel request itself, so it should
  // run once per picture and may take a few seconds. A job last seen third in the queue reads
  // "still queued at position 3".
  auto ended = [&]() -> Error {
    if (ctx.Done())
      return Wrap(fmt::format("picture cancelled; {}", CancelOnServer(id)), Error::Canceled());
    const std::string where =
        last_status != "queued" ? "still " + last_status
        : last_position > 0     ? fmt::format("still queued at position {}", last_position)
                                : std::string("still queued");
    return Error(New(ErrorCode::kOllamaResponse,
                     fmt::format("{} did not finish the picture within {} s ({}); {}", kServerName,
                                 options_.timeout.count() / 1000.0, where, CancelOnServer(id)),
                     "", job_path));
  };

  if (picture.Done()) return Fail(ended());  // cancelled while it was being submitted
  for (;;) {
    // A true result means the context ended during the pause. The pause also comes before the
    // first look, so even an instant picture takes one poll interval.
    if (picture.WaitFor(options_.poll_interval)) return Fail(ended());
    // A completed job's answer carries the image itself, hence the separate cap on the body size.
    // Using `picture` here lets a cancel or the time limit interrupt a look in progress.
    auto look = serverapi::Send(server_,
                                {.path = job_path,
                                 .timeout = options_.request_timeout,
                                 .body_cap = options_.image_body_cap},
                                picture);
    // A look cut off by the context also shows up as a request failure, so the context is checked
    // first to report the real cause. Any other failed look ends the call without a retry.
    if (!look) return Fail(picture.Done() ? ended() : look.error());
    if (look->status == 404 || look->status == 410)
      return Fail(New(
          ErrorCode::kOllamaResponse, fmt::format("{} lost the picture's job {}", kServerName, id),
          fmt::format("status: {}, body: {}", look->status, Shortened(look->body)), job_path));
    if (!look->Ok())
      return Fail(New(ErrorCode::kOllamaResponse,
                      fmt::format("{} returned non-OK status for the picture's job: {}",
                                  kServerName, serverapi::ErrorMessage(look->body)),
                      fmt::format("status: {}", look->status), job_path));
    auto job_json = core::Parse(look->body);
    auto job = job_json ? ReadJob(*job_json) : std::nullopt;
    if (!job)
      return Fail(New(ErrorCode::kOllamaDecode, fmt::format("failed to decode {} job", kServerName),
                      Shortened(look->body), job_path));
    last_status = job->status;
    last_position = job->queue_position;
    if (job->status == "queued") {
      report({.queue_position = job->queue_position});
    } else if (job->status == "generating") {
      // An empty report says the picture is running and no longer queued. As it stays equal from
      // look to look, it is passed on once.
      report({});
    } else if (job->status == "completed") {
      BRK_TRY_ASSIGN(auto image, FirstImage(*job, job_path));
      // The seed returned is the one sent; the job's answer is not searched for another.
      return Picture{std::move(image), request.seed};
    } else if (job->status == "failed" || job->status == "cancelled") {
      const json none;
      const json& error = job->error ? *job->error : none;
      std::string message = Text(error, "message");
      if (message.empty()) message = job->status;
      return Fail(New(ErrorCode::kOllamaResponse,
                      fmt::format("{} {} the picture: {}", kServerName, job->status, message),
                      Text(error, "code"), job_path));
    } else {
      // Ends at once, since polling on with a status that has no known meaning could only run into
      // the time limit.
      return Fail(
          New(ErrorCode::kOllamaDecode,
              fmt::format("{} reported an unknown job status \"{}\"", kServerName, job->status),
              Shortened(look->body), job_path));
    }
  }
}

// Returns a phrase to be built into the caller's error, never an error of its own, so a failed
// cancel cannot hide why the picture ended.
std::string SdCppClient::CancelOnServer(const std::string& id) const {
  const std::string path = std::string(kJobsPath) + id + "/cancel";
  // Sent under `app_` because the picture's context is already done by now and would stop the
  // request. The wait is the shorter of the request timeout and 5 s: a 30 s timeout gives 5 s, a 2
  // s one stays 2 s.
  auto answer = serverapi::Send(
      server_,
      {.method = "POST",
       .path = path,
       .json = "{}",
       .timeout = std::min(options_.request_timeout, std::chrono::milliseconds(5s))},
      app_);
  if (!answer) return "the server could not be asked to cancel it: " + answer.error().Text();
  switch (answer->status) {
    case 200:
      return "cancelled on the server";
    case 409:
      return "the server cannot stop a picture it is generating: it finishes it and the result "
             "is dropped";
    case 404:
    case 410:
      return "the server no longer knows the job";
    default:
      return fmt::format("the server answered the cancel with status {}: {}", answer->status,
                         serverapi::ErrorMessage(answer->body));
  }
}

}  // namespace brishka::imageapi

// ProcessUpscale: the whole exchange with an upscale service (job API) for one image:
// submit the file, poll the job's status, download the result and save it with its
// metadata through the image manager.
//
// Every request is bounded (submission 2 minutes, status 30 seconds, download 10 minutes
// and a size cap), and the whole job ends after `max_job` with a clear error, so a
// service that hangs or never finishes cannot keep a job alive. Only http and https
// addresses are fetched; the result is written only by the image manager, under a name
// of its own choosing inside the image folder.
//
// Safe to call from several threads at once; shares no state between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "imaging/manager.h"

namespace brishka::upscale {

struct Timing {
  std::chrono::milliseconds poll{10000};              // first status 1 interval after submission
  std::chrono::milliseconds submit{120000};           // the upload and the service's reply
  std::chrono::milliseconds status{30000};            // each status request
  std::chrono::milliseconds download{600000};         // fetching the result
  std::chrono::milliseconds max_job{1800000};         // the whole job, submission to saved file;
                                                      // the Upscaler takes it from the setting
  std::size_t download_cap = std::size_t{512} << 20;  // most bytes of a result
};

struct Job {
  std::string input_path;  // the source image file
  int scale = 4;
  std::string url;     // the service address as configured
  std::string model;   // upscale model name; also recorded as the new image's model
  std::string format;  // output format for SaveImageBytes ("png", "webp")
  std::string prompt;
  std::vector<std::string> tags;
  bool sign = false;
};

// (progress 0..100, status text)
using ProgressFn = std::function<void(int progress, const std::string& status)>;

// The service's API address: `url` itself when it contains "/api/v1", else `url` with
// one trailing "/" removed plus "/api/v1".
std::string APIAddress(const std::string& url);
// The part of an API address before its first "/api/v1", one trailing "/" removed.
std::string RootAddress(const std::string& api);
// Where the result of job `id` lies: "download_url" as absolute http(s) address, below
// the root when it starts with "/api/v1", else below the API address; empty means
// "/api/v1/download/<id>". Any other scheme (file:, ftp:, ...) is refused.
Result<std::string> DownloadAddress(const std::string& download_url, const std::string& id,
                                    const std::string& api);

// Runs the job. `progress` may be empty. Ends early with the context's error when `ctx`
// ends (the application quits).
Result<imaging::SavedImage> ProcessUpscale(const core::Context& ctx, imaging::Manager& images,
                                           const Job& job, const ProgressFn& progress,
                                           const Timing& timing = {});

}  // namespace brishka::upscale

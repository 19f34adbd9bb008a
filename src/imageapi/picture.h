// What the clients of the image servers with their own APIs (stable-diffusion.cpp's
// sd-server, the WebUI-style servers) take and give for one picture, and how they report
// its progress. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "generation/progress.h"

namespace brishka::imageapi {

struct PictureRequest {
  std::string prompt;
  std::string negative_prompt;  // empty: none sent
  // The model to use for this picture, with or without the "openai/" prefix; empty: the
  // one the server has loaded. Servers that hold one model ignore it.
  std::string model;
  int width = 0, height = 0;  // sent when both are above 0, else the server's default
  int steps = 0;              // sent when above 0
  // Always sent, so every picture records the seed that made it: a caller that wants a
  // random picture draws the seed itself. Must be within 0..4294967295.
  std::int64_t seed = 0;
};

// What a server tells about a running picture; each field only when it says it.
using PictureProgress = generation::Progress;
using ProgressCallback = std::function<void(const PictureProgress&)>;

struct Picture {
  std::string base64;     // the image as the server sent it; checked to decode
  std::int64_t seed = 0;  // the seed the server reports it used, else the one sent
};

inline constexpr std::int64_t kMaxSeed = 0xFFFFFFFF;

// The request's seed checked against the range above: an [ERR_VALIDATION] error outside it.
Result<> CheckSeed(const PictureRequest& request);

// A server address as users type it, made the base the API paths go under: surrounding
// white space and one trailing "/" removed, then one trailing API root ("/v1",
// "/sdapi/v1" or "/sdcpp/v1"), so "host:7860/sdapi/v1/" and "host:7860" are the same
// server.
std::string ImageServerBase(std::string_view url);

// `model` without the "openai/" prefix the program's model names carry.
std::string WithoutModelPrefix(std::string_view model);

}  // namespace brishka::imageapi

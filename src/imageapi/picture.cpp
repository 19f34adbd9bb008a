/*
 * Checks and normalises what callers supply for a picture, namely seed, server address and model
 * name, without contacting a server.
 */
#include "imageapi/picture.h"

#include <fmt/format.h>

#include "apperrors/app_error.h"
#include "core/strings.h"
#include "imageapi/client.h"

namespace brishka::imageapi {

Result<> CheckSeed(const PictureRequest& request) {
  if (request.seed < 0 || request.seed > kMaxSeed)
    return Fail(apperrors::New(apperrors::ErrorCode::kValidation,
                               fmt::format("seed {} is outside 0..{}", request.seed, kMaxSeed)));
  return {};
}

std::string ImageServerBase(std::string_view url) {
  std::string base = core::TrimSpace(url);
  if (base.ends_with('/')) base.pop_back();
  for (std::string_view root : {"/sdapi/v1", "/sdcpp/v1", "/v1"})
    if (base.ends_with(root)) {
      base.resize(base.size() - root.size());
      break;
    }
  return base;
}

std::string WithoutModelPrefix(std::string_view model) {
  if (model.starts_with(kModelPrefix)) model.remove_prefix(std::string_view(kModelPrefix).size());
  return std::string(model);
}

}  // namespace brishka::imageapi

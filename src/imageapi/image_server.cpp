/*
 * Builds the description that the request helper needs to reach a server, with its failure
 * wording, and cuts answers to a length fit for error texts.
 */
#include "imageapi/image_server.h"

#include "imageapi/picture.h"

namespace brishka::imageapi {

serverapi::Server ImageServer(std::string_view url, std::string key, std::string_view name) {
  return {.base_url = ImageServerBase(url),
          .key = std::move(key),
          .connect_failed = fmt::format("failed to connect to {}", name),
          .read_failed = fmt::format("failed to read {} response", name)};
}

std::string Shortened(std::string_view body) { return std::string(body.substr(0, 200)); }

}  // namespace brishka::imageapi

// The page's files, compiled into the program at build time (tools/embed_assets.cpp).
#pragma once

#include <span>
#include <string_view>

namespace brishka::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-abc.js", ...
  std::string_view data;
};

std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace brishka::shell

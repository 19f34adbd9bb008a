// Decoding a requested image name; where it may lead is decided by core::ResolveInFolder.
#pragma once

#include <string>

#include "core/error.h"

namespace brishka::server {

// Percent-decoding as a URL path segment; fails on a malformed escape.
Result<std::string> PathUnescape(const std::string& text);

}  // namespace brishka::server

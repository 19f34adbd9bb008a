/*
 * Copies plain bytes and turns each escape into one byte in a single pass, so decoded output is
 * not decoded again: "%252e" becomes "%2e".
 */
#include "server/names.h"

namespace brishka::server {

Result<std::string> PathUnescape(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: for "%4", i + 2 equals the size.
    if (i + 2 >= text.size()) return Fail("invalid URL escape");
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return Fail("invalid URL escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace brishka::server

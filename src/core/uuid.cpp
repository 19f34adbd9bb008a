/*
 * Draws sixteen random bytes, overwrites the version and variant bits, then writes each byte as
 * two hex digits, high half first.
 */
#include "core/uuid.h"

#include <array>

#include "core/random.h"

namespace brishka::core {

std::string NewUUID() {
  std::array<std::uint8_t, 16> b;
  RandomBytes(b);
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  // 0xff becomes 0xbf: this digit is 8, 9, a or b.
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace brishka::core

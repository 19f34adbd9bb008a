// Shared by the build tools that compile files into the program.
#pragma once

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace brishka::tools {

// Writes `data` as one C++ string literal (split over lines). Octal escapes keep it
// valid for any byte and compile far faster than an initializer list of numbers; each
// escape has three digits, so a following digit is never taken into it.
inline void WriteLiteral(std::ostream& out, const std::string& data) {
  out << '"';
  std::size_t col = 0;
  for (unsigned char c : data) {
    if (col > 100) {
      out << "\"\n\"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << c;
      col += 1;
    } else {
      out << '\\' << static_cast<char>('0' + (c >> 6)) << static_cast<char>('0' + ((c >> 3) & 7))
          << static_cast<char>('0' + (c & 7));
      col += 4;
    }
  }
  out << '"';
}

// Writes `text` to `path` only when it differs, so an unchanged input recompiles nothing.
inline void WriteIfChanged(const std::string& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous != text) std::ofstream(path, std::ios::binary) << text;
}

}  // namespace brishka::tools

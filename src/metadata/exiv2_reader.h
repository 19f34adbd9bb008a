// Internal to metadata: the wrapper around Exiv2, the only file that includes it. Exiv2
// reports failures by exception; none leaves these functions. Its XMP toolkit keeps
// global state that is not safe to use from two threads at once, so every call into
// Exiv2 is made under one lock (they take microseconds: only the metadata segments are
// parsed). Exiv2's own warnings are silenced; what it cannot read counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brishka::metadata::detail {

// What an XMP packet says about who made the image and from what.
struct XmpFields {
  std::string creator;      // dc:creator (its first item when it is a list)
  std::string description;  // dc:description in the default language
  std::string model;        // xmp:Model
};

// The packet's fields; nullopt when it does not parse (Exiv2 also refuses packets nested
// too deeply for its parser).
std::optional<XmpFields> ParseXmpPacket(std::string_view packet);

struct ExifAndXmp {
  std::int64_t width = 0;  // the picture's size from its header; 0 when not found
  std::int64_t height = 0;
  // The EXIF UserComment as text (DecodeUserComment), when present and not too long.
  std::optional<std::string> user_comment;
  // The EXIF Make, Model and ImageDescription that are present and not too long, as UTF-8.
  std::vector<std::string> descriptive_texts;
  std::optional<XmpFields> xmp;
};

// The EXIF and XMP of a JPEG or WebP file. Texts longer than `max_text_bytes` are left
// out. Fails with Exiv2's message when it cannot read the file's structure.
Result<ExifAndXmp> ReadExifAndXmp(std::span<const std::uint8_t> file, std::size_t max_text_bytes);

}  // namespace brishka::metadata::detail

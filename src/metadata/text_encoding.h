// Internal to metadata: turning the encodings that embedded texts come in into UTF-8.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brishka::metadata::detail {

// `bytes` with every byte that does not start a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF, cut-off
// sequences) replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// A PNG tEXt or zTXt text: Latin-1 by the format's rule, but several tools write UTF-8
// there, so bytes that are valid UTF-8 are taken as UTF-8 and anything else as Latin-1.
std::string LegacyTextToUtf8(std::string_view bytes);

// The text of an EXIF UserComment from its raw bytes: after "UNICODE\0", UTF-16 whose byte
// order is taken from a byte order mark, else from where the zero bytes of ASCII
// characters fall, else `exif_big_endian`; after "ASCII\0\0\0", "JIS\0\0\0\0\0" or eight
// zero bytes, the text (as LegacyTextToUtf8); without any of these, the whole value as
// text. Trailing NUL characters and spaces are dropped. Nullopt when the text would be
// longer than `max_bytes` as UTF-8.
std::optional<std::string> DecodeUserComment(std::string_view raw, bool exif_big_endian,
                                             std::size_t max_bytes);

}  // namespace brishka::metadata::detail

// The XMP packet that carries a generation's prompt, model, date and tags, and its
// embedding into PNG (an iTXt chunk right after IHDR) and WebP (the extended container
// with a VP8X chunk and an "XMP " chunk); and the pieces that carry the same settings as
// the classic web UI's text, which other tools and image sites read: a PNG text chunk
// "parameters", or the EXIF UserComment of a JPEG or WebP. Pure functions on bytes;
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brishka::imaging {

// The fixed creator text of every packet.
inline constexpr std::string_view kXMPCreator = "Brishka by the Brishka developers";

// Replaces & < > " ' with XML's predefined entities. Characters XML cannot carry at all
// (control characters other than tab, line feed and carriage return, and bytes that are
// not valid UTF-8) become U+FFFD, so the packet always parses.
std::string XmlEscape(std::string_view text);

// Our own namespace in the packet, for what the common ones have no property for.
inline constexpr std::string_view kXMPBrishkaNamespace = "https://brishka.github.io/xmp/1.0/";

// The 18-line packet (lines joined by "\n", none after the last). `date` is written as
// given ("2025-06-14T15:30:12"). A non-empty `negative_prompt` adds two lines to the
// description's attributes, after xmp:Model: the namespace (prefix "brishka") and
// brishka:NegativePrompt; without one the packet is the 18 lines as before.
std::string GenerateXMP(std::string_view prompt, const std::vector<std::string>& tags,
                        std::string_view model, std::string_view date,
                        std::string_view negative_prompt = {});

// Inserts an uncompressed iTXt chunk "XML:com.adobe.xmp" holding `packet` after the
// IHDR chunk; every other byte stays as it was. Fails with "invalid png data" for data
// shorter than 33 bytes or without the PNG signature.
Result<std::string> EmbedMetadataPNG(std::string_view png, std::string_view packet);

// Where EmbedMetadataPNG puts the chunk: right after the signature and IHDR.
inline constexpr std::size_t kPNGMetadataOffset = 33;

// The chunk EmbedMetadataPNG inserts, for writing the file in pieces without copying
// the picture: png[0, kPNGMetadataOffset), the chunk, then the rest of `png`. Fails as
// EmbedMetadataPNG does.
Result<std::string> MetadataChunkPNG(std::string_view png, std::string_view packet);

// Rewrites a WebP file as the extended format: RIFF header, VP8X (XMP flag, alpha flag
// when the image has transparency, canvas size), the image chunk(s), then, when `exif`
// (TIFF data, as from UserCommentExif) is given, an "EXIF" chunk with its flag, then an
// "XMP " chunk. "XMP " and (with `exif`) "EXIF" chunks already present are replaced. Fails with "invalid webp data"
// for data shorter than 12 bytes or without "RIFF" at 0 and "WEBP" at 8, and with
// another error when the chunks inside cannot be read.
Result<std::string> EmbedMetadataWebP(std::string_view webp, std::string_view packet,
                                      std::string_view exif = {});

// One PNG chunk: length, type, data and CRC.
std::string PngChunk(std::string_view type, std::string_view data);

// The keyword of the classic web UI's text chunk.
inline constexpr std::string_view kSettingsTextKeyword = "parameters";

// The chunk "parameters" holding `text`: tEXt when the text is ASCII, else iTXt
// (uncompressed UTF-8), as the web UI writes it.
std::string SettingsTextChunkPNG(std::string_view text);

// `chunks` (a run of PNG chunks: a file after its signature and header) without its
// tEXt, zTXt and iTXt chunks "parameters", as the spans of it that are kept, in order.
// From a chunk whose length runs past the data on, everything is kept as it is.
std::vector<std::string_view> WithoutSettingsTextPNG(std::string_view chunks);

// Little-endian TIFF data whose Exif IFD holds `text` as UserComment: "ASCII\0\0\0"
// and the text when it is ASCII, else "UNICODE\0" and UTF-16 (low byte first, as the
// TIFF byte order says).
std::string UserCommentExif(std::string_view text);

// A JPEG file with an APP1 EXIF segment of `tiff` in place of any it had: written as
// head, segment, then the pieces of rest. The segment goes right after the start
// marker, or after an APP0 (JFIF) segment that comes first. Fails for data that is not
// JPEG and for TIFF data too long for one segment (64 KiB).
struct JpegParts {
  std::string_view head;
  std::string segment;
  std::vector<std::string_view> rest;
};
Result<JpegParts> JpegWithExif(std::string_view jpeg, std::string_view tiff);

}  // namespace brishka::imaging

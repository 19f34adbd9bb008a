#include "metadata/exiv2_reader.h"

#include <exiv2/exiv2.hpp>

#include <exception>
#include <mutex>

#include "core/mutex.h"
#include "metadata/text_encoding.h"

namespace brishka::metadata::detail {
namespace {

// Held for every call into Exiv2 (see the header).
core::Mutex& ExivLock() {
  static core::Mutex mu;
  return mu;
}

// Starts the XMP toolkit and silences Exiv2's messages, once, with the lock held.
void StartExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

std::string XmpText(const Exiv2::XmpData& xmp, const char* key) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it == xmp.end() || it->count() == 0) return {};
  // Item 0 is the text of a simple property, the first item of a list, and the default
  // language of an alternative.
  return ValidUtf8(it->toString(0));
}

XmpFields FieldsOf(const Exiv2::XmpData& xmp) {
  return {XmpText(xmp, "Xmp.dc.creator"), XmpText(xmp, "Xmp.dc.description"), XmpText(xmp, "Xmp.xmp.Model")};
}

std::optional<std::string> UserComment(const Exiv2::ExifData& exif, Exiv2::ByteOrder file_order,
                                       std::size_t max_text_bytes) {
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
  if (it == exif.end()) return std::nullopt;
  const long size = it->size();
  // UTF-16 takes at most 3 bytes of UTF-8 for 2 of its own; anything larger cannot fit.
  if (size <= 0 || static_cast<std::size_t>(size) > 8 + 2 * max_text_bytes) return std::nullopt;
  // The bytes as the file holds them: Exiv2 converts UTF-16 comments to the order it is
  // asked for, so it is asked for the order it read them in.
  Exiv2::ByteOrder order = file_order;
  if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&it->value())) order = comment->byteOrder_;
  std::string raw(static_cast<std::size_t>(size), '\0');
  raw.resize(static_cast<std::size_t>(it->copy(reinterpret_cast<Exiv2::byte*>(raw.data()), order)));
  return DecodeUserComment(raw, file_order == Exiv2::bigEndian, max_text_bytes);
}

}  // namespace

std::optional<XmpFields> ParseXmpPacket(std::string_view packet) {
  core::MutexLock lock(ExivLock());
  try {
    StartExiv2();
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, std::string(packet)) != 0) return std::nullopt;
    return FieldsOf(xmp);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<ExifAndXmp> ReadExifAndXmp(std::span<const std::uint8_t> file, std::size_t max_text_bytes) {
  core::MutexLock lock(ExivLock());
  try {
    StartExiv2();
    // Reads from `file` in place (a memory source copies only what is written to it).
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (!image.get()) return Fail("exiv2: unknown file type");
    image->readMetadata();
    ExifAndXmp out;
    out.width = image->pixelWidth();
    out.height = image->pixelHeight();
    const Exiv2::ExifData& exif = image->exifData();
    out.user_comment = UserComment(exif, image->byteOrder(), max_text_bytes);
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Image.ImageDescription"}) {
      auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it == exif.end() || it->size() <= 0 || static_cast<std::size_t>(it->size()) > max_text_bytes) continue;
      out.descriptive_texts.push_back(LegacyTextToUtf8(it->toString()));
    }
    if (!image->xmpData().empty()) out.xmp = FieldsOf(image->xmpData());
    return out;
  } catch (const std::exception& e) {
    return Fail(std::string("exiv2: ") + e.what());
  }
}

}  // namespace brishka::metadata::detail

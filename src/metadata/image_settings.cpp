// Reading a file's settings: gathering what it embeds, then deciding which tool wrote it
// (the rules are in image_settings.h).
#include "metadata/image_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/json.h"
#include "core/try.h"
#include "imaging/codec.h"
#include "imaging/xmp.h"
#include "metadata/exiv2_reader.h"
#include "metadata/fields.h"
#include "metadata/png_text.h"
#include "metadata/tool_records.h"

namespace brishka::metadata {
namespace {

using namespace std::string_view_literals;

// The texts read, under the keywords PNG files keep them by; JPEG and WebP files have
// theirs filed under the same names.
constexpr std::string_view kParameters = "parameters";
constexpr std::string_view kFooocusScheme = "fooocus_scheme";
constexpr std::string_view kComfyUIGraph = "prompt";
constexpr std::string_view kInvokeAI = "invokeai_metadata";
constexpr std::string_view kInvokeAILegacy = "sd-metadata";
constexpr std::string_view kDream = "Dream";
constexpr std::string_view kSoftware = "Software";
constexpr std::string_view kComment = "Comment";
constexpr std::string_view kDescription = "Description";
constexpr std::string_view kSource = "Source";
constexpr std::string_view kXmp = "XML:com.adobe.xmp";
// ReadPng asks for exactly these keywords, so a constant added above must be listed here as well
// before Interpret can find its text in a PNG.
constexpr std::array kKeywords = {kParameters, kFooocusScheme, kComfyUIGraph, kInvokeAI, kInvokeAILegacy, kDream,
                                  kSoftware,   kComment,       kDescription,  kSource,   kXmp};
// ComfyUI's WebP files put its graph after this in an EXIF text.
constexpr std::string_view kComfyUIExifPrefix = "prompt:";

// What a file embeds, in one shape for every format: ReadPng and ReadJpegOrWebP fill it, and
// Interpret decides from it without knowing the format. The transparent comparator lets the map be
// searched by string_view without building a string.
struct Embedded {
  std::map<std::string, std::string, std::less<>> texts;
  std::optional<detail::XmpFields> xmp;

  // The pointer refers into `texts` and holds only as long as that entry does.
  const std::string* Text(std::string_view key) const {
    auto it = texts.find(key);
    return it == texts.end() ? nullptr : &it->second;
  }
  // A missing text and one that does not parse both give nullopt. A parsed value may be of any
  // JSON type, so callers check for an object themselves.
  std::optional<core::json> Json(std::string_view key) const {
    const std::string* text = Text(key);
    return text ? detail::ParseJson(*text) : std::nullopt;
  }
};

ImageSettings FromXmp(const detail::XmpFields& xmp) {
  ImageSettings s;
  // The creator must match exactly. Once it does, the tool is set even when prompt and model turn
  // out to be empty.
  if (xmp.creator != imaging::kXMPCreator) return s;
  s.tool = Tool::kBrishka;
  detail::SetText(s.prompt, xmp.description);
  detail::SetText(s.model, xmp.model);
  return s;
}

// The "parameters" text: the web UI's text, or Fooocus's JSON.
ImageSettings FromParameters(const Embedded& e) {
  const std::string* text = e.Text(kParameters);
  if (!text) return {};
  ImageSettings s;
  // Text that starts with a brace but does not parse to an object is still tried as the web UI's
  // text.
  if (auto record = text->starts_with('{') ? detail::ParseJson(*text) : std::nullopt; record && record->is_object())
    s = detail::ReadFooocus(*record);
  else
    s = ParseWebUIText(*text);
  // The scheme text only changes whom recognised settings are credited to; it does not make a
  // record out of text that gave none.
  if (s.tool != Tool::kNone && e.Text(kFooocusScheme)) s.tool = Tool::kFooocus;
  return s;
}

// Tries the sources in a fixed order and returns at the first that settles the matter. A reader
// that answers Tool::kNone did not recognise its record, and the search moves on, so a text that
// merely has the right keyword does not hide a later one.
ImageSettings Interpret(const Embedded& e) {
  ImageSettings text = FromParameters(e);
  const ImageSettings ours = e.xmp ? FromXmp(*e.xmp) : ImageSettings{};
  // Our own text goes first because it can hold steps, seed and size, which the packet lacks; the
  // packet only fills gaps.
  if (text.tool == Tool::kBrishka) {
    detail::FillMissing(text, ours);
    return text;
  }
  // Our packet outranks every record below. Other text in the file is then ignored, not merged in.
  if (ours.tool == Tool::kBrishka) return ours;

  if (auto record = e.Json(kInvokeAI); record && record->is_object())
    if (auto s = detail::ReadInvokeAI(*record); s.tool != Tool::kNone) return s;
  if (auto record = e.Json(kInvokeAILegacy); record && record->is_object())
    if (auto s = detail::ReadInvokeAILegacy(*record); s.tool != Tool::kNone) return s;
  if (const std::string* dream = e.Text(kDream))
    if (auto s = detail::ReadDream(*dream); s.tool != Tool::kNone) return s;

  if (auto graph = e.Json(kComfyUIGraph)) {
    if (auto s = detail::ReadComfyUIGraph(*graph); s.tool != Tool::kNone) {
      // With both a graph and a "parameters" text, the text's values win and the graph fills the
      // gaps, yet the tool is ComfyUI. If the text says 20 steps and the graph 30 steps and cfg 7,
      // the result is 20 steps and cfg 7.
      if (text.tool == Tool::kNone) return s;
      detail::FillMissing(text, s);
      text.tool = Tool::kComfyUI;
      return text;
    }
  }

  const std::string* software = e.Text(kSoftware);
  auto comment = e.Json(kComment);
  // A "uc" key in the comment is enough to pick NovelAI's reader when no Software text names it.
  const bool novelai_comment = comment && comment->is_object() && core::FindKey(*comment, "uc");
  if ((software && software->starts_with("NovelAI")) || novelai_comment) {
    const std::string* description = e.Text(kDescription);
    const std::string* source = e.Text(kSource);
    // The comment may be null here: the Software text alone can lead to this call, with the
    // description and source left to read from.
    auto s = detail::ReadNovelAI(comment && comment->is_object() ? &*comment : nullptr,
                                 description ? *description : "", source ? *source : "");
    if (s.tool != Tool::kNone) return s;
  }
  // The "parameters" result, recognised or not, is the answer when nothing above claimed the file.
  return text;
}

Result<Embedded> ReadPng(std::span<const std::uint8_t> file) {
  auto wanted = [](std::string_view keyword) {
    return std::find(kKeywords.begin(), kKeywords.end(), keyword) != kKeywords.end();
  };
  // A failure here ends the whole read, whereas unreadable metadata in a JPEG or WebP counts as
  // none.
  BRK_TRY_ASSIGN(auto png, detail::ReadPngTexts(file, wanted, kMaxTextBytes));
  Embedded e;
  e.texts = std::move(png.texts);
  // Only our own packet says anything here; other tools' packets are not parsed.
  if (const std::string* packet = e.Text(kXmp); packet && packet->find(imaging::kXMPCreator) != std::string::npos)
    e.xmp = detail::ParseXmpPacket(*packet);
  return e;
}

Result<Embedded> ReadJpegOrWebP(std::span<const std::uint8_t> file) {
  Embedded e;
  auto found = detail::ReadExifAndXmp(file, kMaxTextBytes);
  if (!found) return e;  // metadata that cannot be read carries nothing
  // A size of 0 means the header gave none, so there is nothing to check. A size that
  // CheckImageSize refuses fails the read.
  if (found->width > 0 && found->height > 0) BRK_TRY(imaging::CheckImageSize(found->width, found->height));
  // Filed under the PNG keyword, so FromParameters treats the comment like a PNG's text.
  if (found->user_comment) e.texts.emplace(kParameters, std::move(*found->user_comment));
  for (std::string_view text : found->descriptive_texts)
    if (text.starts_with(kComfyUIExifPrefix)) {
      // Cutting the prefix turns "prompt:{...}" into "{...}", the form the graph has in a PNG. The
      // first match is taken and the rest are not looked at.
      e.texts.emplace(kComfyUIGraph, text.substr(kComfyUIExifPrefix.size()));
      break;
    }
  // Any tool's packet can arrive here; FromXmp checks the creator before using it.
  e.xmp = std::move(found->xmp);
  return e;
}

}  // namespace

void to_json(nlohmann::json& j, const ImageSettings& s) {
  j = nlohmann::json::object();
  j["tool"] = s.tool;
  // An absent field gets no key at all, not a null, while "tool" is written every time.
  auto put = [&j](const char* key, const auto& field) {
    if (field) j[key] = *field;
  };
  put("prompt", s.prompt);
  put("negative_prompt", s.negative_prompt);
  put("seed", s.seed);
  put("steps", s.steps);
  put("width", s.width);
  put("height", s.height);
  put("model", s.model);
  put("sampler", s.sampler);
  put("cfg", s.cfg);
}

Result<ImageSettings> ReadImageSettings(std::span<const std::uint8_t> file) {
  // Checked before anything looks at the content, so an oversized file costs no parsing.
  if (file.size() > imaging::kMaxImageFileBytes)
    return Fail(fmt::format("image file of {} bytes exceeds the limit of {} bytes", file.size(),
                            imaging::kMaxImageFileBytes));
  Embedded embedded;
  switch (imaging::SniffFormat(file)) {
    case imaging::Format::kPNG: {
      BRK_TRY_ASSIGN(embedded, ReadPng(file));
      break;
    }
    case imaging::Format::kJPEG:
    case imaging::Format::kWebP: {
      BRK_TRY_ASSIGN(embedded, ReadJpegOrWebP(file));
      break;
    }
    default:
      return Fail("unsupported image format");
  }
  ImageSettings s = Interpret(embedded);
  // Pairing waits until the sources are merged, so a lone width or height from any reader is
  // dropped here. An image in which no tool was recognised is still a successful result.
  detail::PairSize(s);
  return s;
}

}  // namespace brishka::metadata

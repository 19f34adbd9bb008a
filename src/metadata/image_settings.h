// The generation settings that image files carry: read from PNG, JPEG and WebP files that
// we or other tools wrote, and rendered as the classic web UI's text, which every tool
// and image site reads. Pure functions on bytes; safe to call from any thread.
//
// Where each tool keeps its settings, and which tool a file is reported as:
// - brishka: our XMP packet (its creator is ours; it gives the prompt and the model), and
//   the web UI text we write beside it, recognised by its "Version: Brishka" entry. With
//   both in a file the text gives the fields and the packet what the text lacks. A text
//   that another program wrote into one of our files (stable-diffusion.cpp writes its own,
//   from its defaults) is not mixed with our packet.
// - webui: the classic web UI and its forks: a PNG text chunk "parameters", or the EXIF
//   UserComment of a JPEG or WebP (8 bytes "UNICODE\0" and UTF-16 in either byte order,
//   "ASCII\0\0\0" and the text, or the text alone).
// - sdcpp: stable-diffusion.cpp writes the same "parameters" text, told apart by the
//   "Version: stable-diffusion.cpp" entry it ends its settings with (a web UI text names
//   the web UI's version there) or by an "SDCPP: {json}" entry, which newer versions add
//   after it and which is read as one value.
// - fooocus: a "parameters" text that is a JSON object (Fooocus's own scheme), or a web UI
//   text whose Version names Fooocus, or any "parameters" beside a "fooocus_scheme" chunk.
// - comfyui: the graph it ran, PNG text "prompt" (JSON, node id -> class_type and inputs,
//   a linked input being [node id, output index]), or the same JSON after "prompt:" in the
//   EXIF Make, Model or ImageDescription of its WebP files. The sampler node (one whose
//   class names a sampler and that takes conditioning, preferring the one fed by an empty
//   latent image: the first pass of a two-pass graph) gives seed, steps, CFG and sampler,
//   directly or through the noise, sigmas, sampler and guider nodes it links to; its
//   positive and negative links lead, through conditioning nodes, to the text encoders,
//   whose text may itself come through links; the size comes from the empty latent image
//   it starts from, the model from the checkpoint (or diffusion model) loader its model
//   link leads to. A "parameters" text beside the graph (written by some of its
//   extensions) gives the fields first.
// - invokeai: PNG text "invokeai_metadata" (JSON), older "sd-metadata" (JSON) or "Dream"
//   (the prompt in quotes followed by -s steps -S seed -W width -H height -C cfg
//   -A sampler).
// - novelai: PNG texts "Software" (NovelAI...), "Description" (the prompt), "Comment"
//   (JSON with prompt, uc, steps, seed, scale, sampler, width, height) and "Source" (the
//   model).
// - none: nothing of the above.
//
// PNG files are read by our own walk over their chunks, not by Exiv2: Exiv2 keeps only the
// text chunks it has a meaning for (EXIF, IPTC, XMP, a description) and drops every other
// keyword, which is where the tools above write; it also reads each chunk it keeps into
// memory whatever its size, and gives up on the whole file at the first damaged chunk. The
// walk skips image data without reading it, keeps only the keywords above (the first
// sound one of each), and passes over a chunk whose CRC does not match or whose text is
// over kMaxTextBytes. JPEG and WebP files go through Exiv2, which reads their EXIF and XMP
// without touching the image data; our XMP packet in a PNG is parsed by Exiv2 too.
//
// Hostile files: more bytes than imaging::kMaxImageFileBytes fail before anything is read,
// a picture whose header announces more pixels than imaging::CheckImageSize allows fails
// too; a text longer than kMaxTextBytes (after inflating) is passed over; JSON nested
// deeper than kMaxJsonDepth is not parsed; links in a graph are followed at most
// kMaxLinkHops deep. Pixels are never decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/enum_names.h"
#include "core/error.h"

namespace brishka::metadata {

// The program whose settings a file carries.
enum class Tool { kNone, kBrishka, kWebUI, kComfyUI, kInvokeAI, kFooocus, kNovelAI, kSdCpp };
constexpr core::EnumTable<Tool, 8> EnumNames(Tool) {
  return {{{Tool::kNone, "none"},
           {Tool::kBrishka, "brishka"},
           {Tool::kWebUI, "webui"},
           {Tool::kComfyUI, "comfyui"},
           {Tool::kInvokeAI, "invokeai"},
           {Tool::kFooocus, "fooocus"},
           {Tool::kNovelAI, "novelai"},
           {Tool::kSdCpp, "sdcpp"}}};
}

// Most bytes one embedded text may hold once inflated and decoded to UTF-8. The largest
// real ones, ComfyUI's graphs, run to a few hundred KB.
inline constexpr std::size_t kMaxTextBytes = std::size_t{4} << 20;
// Deepest nesting of objects and arrays in an embedded JSON text; the real ones are a
// handful of levels deep.
inline constexpr int kMaxJsonDepth = 64;
// Most links followed from one input of a ComfyUI graph.
inline constexpr int kMaxLinkHops = 32;

// What a file says about how it was made. A field is present only when the file gives it
// (strings: not empty; numbers: in range, steps and sizes at least 1, the CFG finite).
// Texts are valid UTF-8 (Latin-1 text chunks are converted, invalid bytes replaced).
// A seed that does not fit 64 signed bits is left out.
struct ImageSettings {
  Tool tool = Tool::kNone;
  std::optional<std::string> prompt;
  std::optional<std::string> negative_prompt;
  std::optional<std::int64_t> seed;
  std::optional<int> steps;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<std::string> model;
  std::optional<std::string> sampler;
  std::optional<double> cfg;

  bool operator==(const ImageSettings&) const = default;
};

// {"tool", "prompt", "negative_prompt", "seed", "steps", "width", "height", "model",
// "sampler", "cfg"}, absent fields left out; "tool" always there.
void to_json(nlohmann::json& j, const ImageSettings& s);

// The settings a PNG, JPEG or WebP file carries; tool kNone when it carries none that
// are known (damaged or oversized metadata counts as none). Fails, reading nothing, for
// other formats ("unsupported image format"), for more than imaging::kMaxImageFileBytes
// bytes, for a picture over the pixel limit, and for a PNG without its header chunk.
Result<ImageSettings> ReadImageSettings(std::span<const std::uint8_t> file);

// The classic web UI's text for `s` (its tool is not written; "Version: Brishka" is):
//
//   <prompt, any number of lines>
//   Negative prompt: <negative prompt, any number of lines>      (only when present)
//   Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1234, Size: 512x768, Model: m, Version: Brishka
//
// with only the present fields on the last line. A value holding a comma, colon, double
// quote, control character or outer white space is written as a JSON string in double
// quotes, as the web UI does. ParseWebUIText reads it back field for field, except that a
// prompt line starting with "Negative prompt:" cannot be told from the negative prompt.
std::string RenderWebUIText(const ImageSettings& s);

// Reads the classic web UI's text: the prompt lines, an optional "Negative prompt:" line
// and what follows it, and a last line of "Key: value" pairs (taken as such when it holds
// at least three pairs or one of the keys read here). Steps, Sampler, CFG scale, Seed,
// Size ("WxH") and Model are read; the tool is sdcpp, fooocus or brishka when the Version
// entry names one of those, else webui; kNone for a text with neither a prompt nor a
// field.
ImageSettings ParseWebUIText(std::string_view text);

}  // namespace brishka::metadata

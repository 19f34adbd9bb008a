// The reader of other tools' settings on any bytes: PNG text chunks, JPEG and WebP EXIF
// and XMP through Exiv2, and the JSON and text formats inside them.
#include <algorithm>

#include "fuzz_check.h"
#include "metadata/image_settings.h"

using namespace brishka;

namespace {

// Whether a line of `text` starts as the negative prompt's line does: such a prompt
// cannot be told from the negative prompt in the web UI's text.
bool HasNegativeLine(std::string_view text) {
  for (std::size_t at = 0;; ++at) {
    if (text.substr(at).starts_with("Negative prompt:")) return true;
    at = text.find('\n', at);
    if (at == std::string_view::npos) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = metadata::ReadImageSettings({data, size});
  if (!read) return 0;
  const metadata::ImageSettings& s = *read;

  // Whatever the file holds, texts come out as UTF-8 and numbers within their rules.
  for (const auto* text : {&s.prompt, &s.negative_prompt, &s.model, &s.sampler})
    if (*text) FUZZ_CHECK(!(*text)->empty() && fuzz::IsUtf8(**text));
  FUZZ_CHECK(!s.steps || *s.steps >= 1);
  FUZZ_CHECK(s.width.has_value() == s.height.has_value());
  FUZZ_CHECK(!s.width || (*s.width >= 1 && *s.height >= 1));
  if (s.tool == metadata::Tool::kNone) FUZZ_CHECK(s == metadata::ImageSettings{});

  // What was read survives the web UI's text form.
  if (s.prompt && HasNegativeLine(*s.prompt)) return 0;
  metadata::ImageSettings back = metadata::ParseWebUIText(metadata::RenderWebUIText(s));
  back.tool = s.tool;
  FUZZ_CHECK(back == s);
  return 0;
}

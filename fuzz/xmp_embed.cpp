// PNG and WebP metadata embedding on any bytes: the file as it came from a model
// server, and a packet made of any prompt text.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "imaging/xmp.h"

using namespace brishka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool webp = in.ConsumeBool();
  const std::string prompt = in.ConsumeRandomLengthString(512);
  const std::string file = in.ConsumeRemainingBytesAsString();

  // Whatever the prompt holds, the escaped text is UTF-8 without markup characters.
  const std::string escaped = imaging::XmlEscape(prompt);
  FUZZ_CHECK(fuzz::IsUtf8(escaped));
  FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
  const std::string packet = imaging::GenerateXMP(prompt, {prompt, ""}, prompt, "2025-06-14T15:30:12");
  FUZZ_CHECK(fuzz::IsUtf8(packet));

  auto embedded = webp ? imaging::EmbedMetadataWebP(file, packet) : imaging::EmbedMetadataPNG(file, packet);
  if (!embedded) return 0;
  // What we wrote we can write into again: a second packet replaces (WebP) or joins
  // (PNG) the first.
  auto again = webp ? imaging::EmbedMetadataWebP(*embedded, packet) : imaging::EmbedMetadataPNG(*embedded, packet);
  FUZZ_CHECK(again.has_value());
  if (webp) FUZZ_CHECK(*again == *embedded);
  return 0;
}

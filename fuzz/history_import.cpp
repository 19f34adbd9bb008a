// History import files: any text. What imports must export and import again unchanged.
#include "exchange/history_json.h"
#include "fuzz_check.h"

using namespace brishka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = exchange::DecodeImport(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  auto text = exchange::EncodeExport(*entries);
  FUZZ_CHECK(text.has_value());
  auto again = exchange::DecodeImport(*text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->size() == entries->size());
  // The second export is compared as text with the first, so a field that changes on the way
  // through shows up without comparing records. The input itself is never compared, so the first
  // import may normalise it.
  auto text_again = exchange::EncodeExport(*again);
  FUZZ_CHECK(text_again.has_value() && *text_again == *text);
  for (const auto& e : *entries) FUZZ_CHECK(exchange::EncodeEntry(e).has_value());
  return 0;
}

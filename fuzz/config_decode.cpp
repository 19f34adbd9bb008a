// The configuration file and the page's settings record, decoded from any JSON text.
// What decodes must survive the round trip through the file form.
#include "app/records.h"
#include "config/config.h"
#include "core/json.h"
#include "fuzz_check.h"

using namespace brishka;

namespace {

config::Config WithoutKeys(config::Config c) {
  for (const auto& s : config::kSecretFields) (c.*s.field).clear();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = core::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;

  config::Config c;
  if (config::DecodeOver(*parsed, c)) {
    const std::string file = config::EncodeFile(c);
    auto reread = core::Parse(file);
    FUZZ_CHECK(reread.has_value());
    config::Config d;
    FUZZ_CHECK(config::DecodeOver(*reread, d).has_value());
    FUZZ_CHECK(d == WithoutKeys(c));
    // The page sees masks, and a mask sent back keeps the stored key.
    config::Config shown = config::Masked(c);
    FUZZ_CHECK(config::FromPage(shown, c).APIKey == c.APIKey);
  }

  try {
    auto page = parsed->get<app::AppConfig>();
    (void)config::FromPage(page.value, c);
  } catch (const std::exception&) {
    // A record of the wrong shape is refused with the message (the bridge answers 400).
  }
  return 0;
}

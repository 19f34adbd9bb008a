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

// The file's record read back over the defaults equals the one written, keys aside.
// The per-model parallelism is read as JSON objects always were here: into the default
// table, so its entries come back beside the written ones.
void CheckReadBack(const config::Config& written, config::Config read) {
  for (const auto& [model, n] : written.ModelParallelism) {
    auto it = read.ModelParallelism.find(model);
    FUZZ_CHECK(it != read.ModelParallelism.end() && it->second == n);
  }
  read.ModelParallelism = written.ModelParallelism;
  FUZZ_CHECK(read == WithoutKeys(written));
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
    CheckReadBack(c, d);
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

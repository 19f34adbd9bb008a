// Command arguments as the bridge decodes them from a request body: any JSON against
// commands of the kinds the application registers (numbers, text, flags, lists and
// records). Every call must end in an answer, never in a crash or an exception.
#include <fuzzer/FuzzedDataProvider.h>

#include "app/records.h"
#include "database/records.h"
#include "fuzz_check.h"
#include "queue/job.h"
#include "shell/registry.h"

using namespace brishka;

namespace {

shell::Registry& Commands() {
  static shell::Registry* r = [] {
    auto* reg = new shell::Registry;
    reg->Add("Id", [](std::int64_t id) { return id; });
    reg->Add("IdScale", [](std::int64_t id, int scale) { return nlohmann::json{id, scale}; });
    reg->Add("Move", [](const std::vector<std::int64_t>& ids, std::int64_t folder) {
      return nlohmann::json{ids, folder};
    });
    reg->Add("Rename", [](std::int64_t id, std::string name, int w, int h, bool on) {
      return nlohmann::json{id, name, w, h, on};
    });
    reg->Add("Save", [](int id, const std::string& path) { return path + std::to_string(id); });
    reg->Add("Close", [](const std::string& id, bool keep) -> Result<> {
      if (keep) return Fail(id);
      return {};
    });
    reg->Add("Import", [](const std::vector<database::PromptHistoryEntry>& entries) { return entries.size(); });
    reg->Add("Add", [](const database::AddPromptToHistoryParams& p) { return p.Prompt; });
    reg->Add("Generate", [](const queue::GenerationParams& p) { return nlohmann::json(p); });
    reg->Add("Settings", [](const app::AppConfig& c) { return c.value.OllamaURL; });
    return reg;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto names = Commands().List();
  FuzzedDataProvider in(data, size);
  const auto& name = names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)].first;
  const std::string body = in.ConsumeRemainingBytesAsString();
  // As the bridge reads a body: nlohmann's parser, its exception turned into a 400.
  nlohmann::json args;
  try {
    args = nlohmann::json::parse(body);
  } catch (const std::exception&) {
    return 0;
  }
  shell::CallOutcome out = Commands().Call(name, args);
  FUZZ_CHECK(out.status == 200 || out.status == 400);
  FUZZ_CHECK(out.body.is_object() && (out.body.contains("result") || out.body.contains("error")));
  (void)out.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}

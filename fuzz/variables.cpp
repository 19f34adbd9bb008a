// Prompt variables: detection in any text, the values read back from a generated
// prompt, replacement and substitution.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "variables/variables.h"

using namespace brishka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string templ = in.ConsumeRandomLengthString(4096);
  const std::string generated = in.ConsumeRandomLengthString(4096);
  const std::string search = in.ConsumeRandomLengthString(64);
  const std::string replacement = in.ConsumeRemainingBytesAsString();

  for (const auto& v : variables::DetectVariables(templ)) {
    FUZZ_CHECK(v.Position >= 0 && static_cast<std::size_t>(v.Position) + v.Original.size() <= templ.size());
    FUZZ_CHECK(templ.compare(static_cast<std::size_t>(v.Position), v.Original.size(), v.Original) == 0);
    FUZZ_CHECK(v.Name == variables::LowerName(v.Name));
  }
  if (auto values = variables::ExtractValues(templ, generated)) {
    // The match is lenient (letter case, surrounding space, text before the template),
    // so the values need not rebuild the prompt; each is a piece of it, though.
    for (const auto& [name, value] : *values) {
      FUZZ_CHECK(!value.empty() && generated.find(value) != std::string::npos);
      FUZZ_CHECK(templ.find("$" + name + "$") != std::string::npos);
    }
  }
  const std::string replaced = variables::replaceCaseInsensitive(templ, search, replacement);
  if (search.empty()) FUZZ_CHECK(replaced == templ);

  // A few values for each variable the template names: one job per combination.
  variables::BatchVars vars;
  for (const auto& v : variables::DetectVariables(templ)) {
    if (vars.size() == 3) break;
    vars[v.Name] = {search, replacement, ""};
  }
  for (const auto& combination : variables::GenerateValueCombinations(vars))
    (void)variables::Substitute(templ, combination);
  return 0;
}

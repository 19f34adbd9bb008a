// The classic web UI's settings text, written and read (contract in image_settings.h).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "metadata/fields.h"
#include "metadata/image_settings.h"

namespace brishka::metadata {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kNegativePrefix = "Negative prompt:";
// What the Version entry of our own text says.
constexpr std::string_view kOurVersion = "Brishka";

// The keys this reader takes a value from, and the marker of a line of them.
constexpr std::array kKnownKeys = {"Steps"sv, "Sampler"sv, "CFG scale"sv, "Seed"sv, "Size"sv, "Model"sv, "Version"sv};

struct Entry {
  std::string key;
  std::string value;
};

bool IsKeyStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsKeyChar(char c) { return IsKeyStart(c) || c == ' ' || c == '-' || c == '/'; }

// The end of the JSON string or object that starts at text[at] (one past its last
// character), or npos when it is not closed.
std::size_t EndOfJson(std::string_view text, std::size_t at) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The "Key: value" entries of a line, read leniently as the web UI does: a piece without
// a key is passed over, a value in double quotes is a JSON string (its escapes undone),
// a value that is a JSON object (stable-diffusion.cpp's SDCPP entry) is taken whole, any
// other value runs to the next comma.
std::vector<Entry> ReadEntries(std::string_view line) {
  std::vector<Entry> out;
  std::size_t i = 0;
  bool objects_may_close = true;
  auto skip_blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  auto skip_past_comma = [&] {
    const std::size_t comma = line.find(',', i);
    i = comma == std::string_view::npos ? line.size() : comma + 1;
  };
  while (skip_blanks(), i < line.size()) {
    std::size_t key_end = i;
    if (IsKeyStart(line[i]))
      while (key_end < line.size() && IsKeyChar(line[key_end])) ++key_end;
    if (key_end - i < 2 || key_end >= line.size() || line[key_end] != ':') {
      skip_past_comma();
      continue;
    }
    Entry e{core::TrimSpace(line.substr(i, key_end - i)), {}};
    i = key_end + 1;
    skip_blanks();
    const std::size_t start = i;
    const bool quoted = i < line.size() && line[i] == '"', object = i < line.size() && line[i] == '{';
    const std::size_t json_end =
        quoted || (object && objects_may_close) ? EndOfJson(line, i) : std::string_view::npos;
    // An object left open runs to the end of the line, and so would every later one:
    // looking for their ends again would take time in the square of the line's length.
    if (object && json_end == std::string_view::npos) objects_may_close = false;
    if (json_end != std::string_view::npos) {
      const std::string_view raw = line.substr(start, json_end - start);
      e.value = raw;
      if (quoted) {
        if (auto decoded = core::Parse(raw); decoded && decoded->is_string()) e.value = decoded->get<std::string>();
      }
      i = json_end;
      skip_past_comma();
    } else {
      const std::size_t comma = line.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      e.value = core::TrimSpace(line.substr(start, end - start));
      i = end == line.size() ? end : end + 1;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool IsEntriesLine(const std::vector<Entry>& entries) {
  if (entries.size() >= 3) return true;
  for (const auto& e : entries)
    for (std::string_view key : kKnownKeys)
      if (e.key == key) return true;
  return false;
}

Tool ToolOfVersion(std::string_view version, bool has_sdcpp_entry) {
  if (has_sdcpp_entry || version.starts_with("stable-diffusion.cpp")) return Tool::kSdCpp;
  if (version.starts_with("Fooocus")) return Tool::kFooocus;
  if (version.starts_with(kOurVersion)) return Tool::kBrishka;
  return Tool::kWebUI;
}

// A value as the web UI writes it: bare when that reads back the same, else as a JSON
// string.
std::string Quoted(std::string_view value) {
  const bool bare =
      !value.empty() && value.front() != ' ' && value.front() != '{' && value.back() != ' ' &&
      std::none_of(value.begin(), value.end(), [](char c) {
        return c == ',' || c == ':' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      });
  if (bare) return std::string(value);
  return core::json(value).dump(-1, ' ', false, core::json::error_handler_t::replace);
}

}  // namespace

std::string RenderWebUIText(const ImageSettings& s) {
  std::string out = s.prompt.value_or("");
  if (s.negative_prompt) out += fmt::format("\n{} {}", kNegativePrefix, *s.negative_prompt);
  std::vector<std::string> entries;
  if (s.steps) entries.push_back(fmt::format("Steps: {}", *s.steps));
  if (s.sampler) entries.push_back(fmt::format("Sampler: {}", Quoted(*s.sampler)));
  if (s.cfg) entries.push_back(fmt::format("CFG scale: {}", *s.cfg));
  if (s.seed) entries.push_back(fmt::format("Seed: {}", *s.seed));
  if (s.width && s.height) entries.push_back(fmt::format("Size: {}x{}", *s.width, *s.height));
  if (s.model) entries.push_back(fmt::format("Model: {}", Quoted(*s.model)));
  entries.push_back(fmt::format("Version: {}", kOurVersion));
  return fmt::format("{}\n{}", out, fmt::join(entries, ", "));
}

ImageSettings ParseWebUIText(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Some writers end the text with a line break.
  while (lines.size() > 1 && core::TrimSpace(lines.back()).empty()) lines.pop_back();
  ImageSettings s;
  std::vector<Entry> entries = ReadEntries(lines.back());
  if (IsEntriesLine(entries)) lines.pop_back();
  else entries.clear();

  std::vector<std::string_view> prompt, negative;
  bool in_negative = false;
  for (std::string_view line : lines) {
    if (!in_negative && line.starts_with(kNegativePrefix)) {
      in_negative = true;
      line.remove_prefix(kNegativePrefix.size());
      if (line.starts_with(' ')) line.remove_prefix(1);
    }
    (in_negative ? negative : prompt).push_back(line);
  }
  detail::SetText(s.prompt, fmt::format("{}", fmt::join(prompt, "\n")));
  detail::SetText(s.negative_prompt, fmt::format("{}", fmt::join(negative, "\n")));

  std::string_view version;
  bool has_sdcpp_entry = false;
  for (const Entry& e : entries) {
    if (e.key == "Steps") detail::SetCount(s.steps, detail::IntFromText(e.value));
    else if (e.key == "Sampler") detail::SetText(s.sampler, e.value);
    else if (e.key == "CFG scale") detail::SetCfg(s.cfg, detail::DoubleFromText(e.value));
    else if (e.key == "Seed") detail::SetSeed(s.seed, detail::IntFromText(e.value));
    else if (e.key == "Size") detail::SetSize(s, e.value);
    else if (e.key == "Model") detail::SetText(s.model, e.value);
    else if (e.key == "Version") version = e.value;
    else if (e.key == "SDCPP") has_sdcpp_entry = true;
  }
  if (detail::HasFields(s)) s.tool = ToolOfVersion(version, has_sdcpp_entry);
  return s;
}

}  // namespace brishka::metadata

#include "core/json.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/random.h"
#include "core/strings.h"

namespace brishka::core {
namespace {

// <, > and & only ever occur inside strings in JSON text, so replacing them after
// serialisation is exact; U+2028/U+2029 are three fixed UTF-8 bytes.
std::string EscapeForPages(std::string text) {
  // Most texts hold none of these bytes (base64 images never do): hand them back as
  // they are.
  auto first = std::find_if(text.begin(), text.end(), [](char c) {
    return c == '<' || c == '>' || c == '&' || c == '\xe2';
  });
  if (first == text.end()) return text;
  std::string out;
  out.reserve(text.size() + 64);
  out.append(text.begin(), first);
  for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
             (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Long strings -- base64 images in model answers and page requests -- cost the generic
// parser about 15 ns a byte. Plain ones (printable ASCII, no escapes) are lifted out of
// the text with memchr, the small rest is parsed as usual and the strings are put back
// where they stood, so the result is the generic parser's.
constexpr std::size_t kLiftMin = 64 * 1024;

bool PrintableAscii(std::string_view s) {
  unsigned char bad = 0;
  for (unsigned char c : s) bad |= static_cast<unsigned char>((c < 0x20) | (c > 0x7e));
  return bad == 0;
}

struct Lifted {
  std::string text;                // the text with long strings replaced by markers
  std::vector<std::string> strings;
  std::string marker;              // unguessable prefix of every marker
};

// Answers nothing when no string was worth lifting.
std::optional<Lifted> LiftLongStrings(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::optional<Lifted> out;
  const char* copied = begin;  // text before this is in out->text
  const char* p = begin;
  while (p < end) {
    auto* open = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (!open) break;
    // Find the closing quote, stepping over escapes.
    const char* q = open + 1;
    bool escaped = false;
    const char* close = nullptr;
    while (q < end) {
      auto* quote = static_cast<const char*>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
      if (!quote) break;
      auto* slash = static_cast<const char*>(std::memchr(q, '\\', static_cast<std::size_t>(quote - q)));
      if (!slash) {
        close = quote;
        break;
      }
      escaped = true;
      q = slash + 2;
    }
    if (!close) break;  // unterminated: the generic parser reports it
    p = close + 1;
    std::string_view content(open + 1, static_cast<std::size_t>(close - open - 1));
    if (escaped || content.size() < kLiftMin || !PrintableAscii(content)) continue;
    const char* after = p;
    while (after < end && (*after == ' ' || *after == '\t' || *after == '\n' || *after == '\r')) ++after;
    if (after < end && *after == ':') continue;  // an object key stays where it is
    if (!out) {
      out.emplace();
      out->marker = "lifted-" + RandomHex(16) + ":";
      out->text.reserve(text.size() / 8);
    }
    out->text.append(copied, open + 1);
    out->text += out->marker + std::to_string(out->strings.size());
    out->strings.emplace_back(content);
    copied = close;
  }
  if (out) out->text.append(copied, end);
  return out;
}

void PutBack(json& j, Lifted& lifted) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    if (s.starts_with(lifted.marker)) {
      std::size_t index = std::stoul(s.substr(lifted.marker.size()));
      if (index < lifted.strings.size()) s = std::move(lifted.strings[index]);
    }
  } else if (j.is_structured()) {
    for (auto& child : j) PutBack(child, lifted);
  }
}

}  // namespace

const json* FindKey(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

std::string Dump(const json& j, int indent) {
  return EscapeForPages(j.dump(indent, ' ', false, json::error_handler_t::replace));
}

std::string Dump(const ordered_json& j, int indent) {
  return EscapeForPages(j.dump(indent, ' ', false, ordered_json::error_handler_t::replace));
}

Result<json> Parse(std::string_view text) {
  try {
    if (text.size() >= kLiftMin) {
      if (auto lifted = LiftLongStrings(text)) {
        // Invalid text falls through to the generic parse for its exact message.
        json j = json::parse(lifted->text, nullptr, false);
        if (!j.is_discarded()) {
          PutBack(j, *lifted);
          return j;
        }
      }
    }
    return json::parse(text);
  } catch (const json::exception& e) {
    // The parser quotes the whole token it stopped in: megabytes for a broken image
    // answer, which would then be logged and carried in every error up the chain.
    constexpr std::size_t kMaxMessage = 300;
    std::string_view message = e.what();
    if (message.size() <= kMaxMessage) return Fail(std::string(message));
    std::size_t cut = kMaxMessage;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return Fail(std::string(message.substr(0, cut)) + "...");
  }
}

}  // namespace brishka::core

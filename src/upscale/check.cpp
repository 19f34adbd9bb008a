/*
 * Finds out which upscale models a server offers by asking several list addresses built from one
 * given URL. CheckUpscaleServer tries them in order until one yields names, and the flag beside
 * each address picks the plain reader or the one that filters for upscaling. When no list gives a
 * name, a health or version route answering 200 stands in with the default models. The requests
 * run one after another, seven at most, each with its own limit.
 */
#include "upscale/check.h"

#include <algorithm>
#include <optional>

#include "core/json.h"
#include "core/strings.h"
#include "httpclient/http_client.h"

namespace brishka::upscale {
namespace {

using nlohmann::json;
namespace http = httpclient;

const std::vector<std::string> kDefaultModels = {"realesrgan-x4plus", "realesrgan-x4plus-anime"};

// Entries that are not objects, or whose key is missing or not a string, are passed over, so an
// odd reply yields fewer names instead of an exception.
void Collect(const json& list, const char* key, std::vector<std::string>& out) {
  if (!list.is_array()) return;
  for (const auto& m : list)
    if (m.is_object())
      if (const json* v = core::FindKey(m, key); v && v->is_string())
        out.push_back(v->get<std::string>());
}

std::vector<std::string> ModelNames(const json& body) {
  std::vector<std::string> names;
  if (!body.is_object()) return names;
  if (const json* models = core::FindKey(body, "models")) Collect(*models, "name", names);
  // The "data" list is read only when "models" gave nothing, so names from the two are never
  // mixed.
  if (names.empty())
    if (const json* data = core::FindKey(body, "data")) Collect(*data, "id", names);
  return names;
}

// Accepts null so that a FindKey result can be passed straight in. The match ignores case and may
// sit anywhere in the text.
bool MentionsUpscale(const json* v) {
  return v && v->is_string() &&
         core::AsciiLower(v->get<std::string>()).find("upscale") != std::string::npos;
}

// Ollama-style list: only models made for upscaling.
std::vector<std::string> UpscaleTagNames(const json& body) {
  std::vector<std::string> names;
  const json* models = body.is_object() ? core::FindKey(body, "models") : nullptr;
  if (!models || !models->is_array()) return names;
  for (const auto& m : *models) {
    if (!m.is_object()) continue;
    const json* name = core::FindKey(m, "name");
    if (!name || !name->is_string()) continue;
    // One sign is enough: a capability equal to "upscaling", or a family name containing
    // "upscale".
    bool fits = false;
    if (const json* caps = core::FindKey(m, "capabilities"); caps && caps->is_array())
      for (const auto& c : *caps)
        fits |= c.is_string() && core::AsciiLower(c.get<std::string>()) == "upscaling";
    if (const json* d = core::FindKey(m, "details"); d && d->is_object()) {
      fits |= MentionsUpscale(core::FindKey(*d, "family"));
      if (const json* fams = core::FindKey(*d, "families"); fams && fams->is_array())
        for (const auto& f : *fams) fits |= MentionsUpscale(&f);
    }
    if (fits) names.push_back(name->get<std::string>());
  }
  return names;
}

http::Outcome<http::Response> Get(const std::string& url, const core::Context& ctx,
                                  std::chrono::milliseconds limit) {
  http::Request r;
  r.url = url;
  r.timeout = limit;
  r.body_cap = 4 << 20;
  return http::Do(r, ctx);
}

}  // namespace

void to_json(json& j, const UpscaleCapabilities& c) {
  j = json{{"available", c.Available},
           {"upscale_models", c.UpscaleModels},
           {"supported_scales", c.SupportedScales}};
}

UpscaleCapabilities GetUpscaleCapabilities() { return {true, kDefaultModels, {4}}; }

json CheckUpscaleServer(const std::string& url, const core::Context& ctx,
                        std::chrono::milliseconds limit) {
  std::string t = core::TrimSpace(url);
  if (!t.empty() && t.back() == '/') t.pop_back();
  // For "host/api/v1/", t becomes "host/api/v1" and root becomes "host"; without "/api/v1" in the
  // address the two are equal.
  std::string root = t;
  if (auto at = t.find("/api/v1"); at != std::string::npos) {
    root = t.substr(0, at);
    if (!root.empty() && root.back() == '/') root.pop_back();
  }
  const std::pair<std::string, bool> probes[] = {
      {t + "/models", false}, {root + "/v1/models", false}, {root + "/api/v1/models", false},
      {t + "/tags", true},    {root + "/api/tags", true},
  };
  std::optional<Error> lastErr;
  std::vector<std::string> names;
  for (const auto& [address, tags] : probes) {
    auto r = Get(address, ctx, limit);
    if (!r) {
      // Kept only for requests that got no response. A wrong status or an unreadable body leaves
      // it alone, so the final message may fall back to the fixed text.
      lastErr = r.error().error;
      continue;
    }
    if (r->status != 200 || r->body_error) continue;
    auto body = core::Parse(r->body);
    if (!body) continue;
    names = tags ? UpscaleTagNames(*body) : ModelNames(*body);
    if (!names.empty()) break;
  }
  if (names.empty()) {
    auto health = Get(root + "/api/v1/health", ctx, limit);
    // The version route is asked only when the health request itself fails, not when it answers
    // with another status.
    if (!health) health = Get(t + "/api/version", ctx, limit);
    if (health && health->status == 200) names = kDefaultModels;
  }
  if (!names.empty()) return json{{"status", "ok"}, {"models", names}, {"scales", {4}}};
  return json{{"status", "error"},
              {"error", lastErr ? lastErr->Text() : "could not reach upscale service"}};
}

}  // namespace brishka::upscale

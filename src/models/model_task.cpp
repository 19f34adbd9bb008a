#include "models/model_task.h"

#include <string>

#include "core/strings.h"

namespace brishka::models {

// Searches a lowered copy, so "LLaVA:7b" matches as well as "llama3.2-vision".
bool LooksMultimodal(std::string_view name) {
  const std::string lower = core::AsciiLower(name);
  return lower.find("llava") != std::string::npos || lower.find("vision") != std::string::npos;
}

}  // namespace brishka::models

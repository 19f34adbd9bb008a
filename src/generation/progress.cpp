/*
 * Writes one form per report: a queue position wins over steps, and a lone step or total gives {}.
 */
#include "generation/progress.h"

namespace brishka::generation {

void to_json(nlohmann::json& j, const Progress& p) {
  j = nlohmann::json::object();
  if (p.queue_position) {
    j["server_queue_position"] = *p.queue_position;
  } else if (p.step && p.total) {
    j["step"] = *p.step;
    j["total"] = *p.total;
  }
}

}  // namespace brishka::generation

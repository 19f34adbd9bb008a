// What a model server tells of a generation while it runs: the sampling steps done of
// all, or the job's place in the server's own waiting line. Each field is set only when
// the server says it. The image clients report it, the service passes it on, and the
// queue's job record carries it as its "progress" (the JSON form below).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace brishka::generation {

struct Progress {
  std::optional<int> step, total;     // sampling steps done, of
  std::optional<int> queue_position;  // 1-based place in the server's own queue

  bool operator==(const Progress&) const = default;
};

// {"server_queue_position": k} while the server holds the job queued, else
// {"step": n, "total": m} when the server reports both, else {} (it tells nothing).
void to_json(nlohmann::json& j, const Progress& p);

}  // namespace brishka::generation

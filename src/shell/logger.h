// The process log: standard error and ~/.brishka/logs/brishka.log (rotating), levels
// info, warning and error. Components log through spdlog's default logger; this sets
// it up once at program start. Never log a key, a token or an Authorization header.
#pragma once

namespace brishka::shell {

void InitLogging();

}  // namespace brishka::shell

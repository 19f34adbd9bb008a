/*
 * Builds spdlog's default logger from a standard error sink and, when the data folder is known, a
 * rotating file, and carries on without the file if it cannot be opened.
 */
#include "shell/logger.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "core/paths.h"

namespace brishka::shell {

void InitLogging() {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  std::string file_problem;
  if (auto dir = core::DataDir()) {
    auto logs = *dir / "logs";
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    try {
      // Rotates at 5 MiB and keeps three older files, about 20 MiB in all.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          (logs / "brishka.log").string(), 5 * 1024 * 1024, 3));
    } catch (const std::exception& e) {
      // Held back until the new logger is installed, so that the warning goes through it.
      file_problem = e.what();
    }
  }
  auto logger = std::make_shared<spdlog::logger>("brishka", sinks.begin(), sinks.end());
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  if (!file_problem.empty()) spdlog::warn("logging to standard error only: {}", file_problem);
}

}  // namespace brishka::shell

// Program entry: reads the flags, arms the crash record, builds the application and
// hands it to the desktop shell until the user leaves.
#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/app.h"
#include "app/crash_record.h"
#include "core/allocator.h"
#include "server/file_loader.h"
#include "server/thumbnail_handler.h"
#include "shell/logger.h"
#include "shell/shell.h"

#ifndef BRISHKA_VERSION
#define BRISHKA_VERSION ""
#endif

namespace {

int Main(int argc, char** argv) {
  using namespace brishka;
  shell::Options options;
  CLI::App cli{"Brishka: local AI image studio. Generates images from text prompts with locally hosted models."};
  cli.footer(
      "One copy runs per user. A second start brings the running copy's window to the front, or prints "
      "the address where it serves and exits with status 1.\n"
      "Exit status: 0 after a normal end, 1 on failure, 2 for a wrong command line.");
  bool show_version = false;
  cli.add_flag("--headless", options.headless, "serve the page without opening a window");
  cli.add_option("--listen", options.listen, "address to serve on (port 0: a free one)")
      ->type_name("HOST:PORT")
      ->capture_default_str();
  cli.add_option("--assets", options.assets_dir, "serve the page from this folder (development)")->type_name("DIR");
  cli.add_flag("--version", show_version, "print the version and exit");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return cli.exit(e);  // --help
    std::fprintf(stderr, "brishka: %s\nRun 'brishka --help' for the list of flags.\n", e.what());
    return 2;
  }

  app::App application(BRISHKA_VERSION);
  if (show_version) {
    std::printf("Brishka %s\n", application.GetVersion().c_str());
    return 0;
  }
  shell::InitLogging();

  // Image files and thumbnails: the thumbnail handler answers "/thumbnail/" (those
  // already made at once, on the bridge's I/O thread) and hands "/images/" to the file
  // loader; everything else is the page's.
  server::FileLoader file_loader(application.imageFolder());
  server::ThumbnailHandler thumbnails(
      application.imageFolder(), [&file_loader](const shell::HttpRequest& req, shell::HttpResponse& res) { file_loader.ServeHTTP(req, res); });
  shell::RouteHandler image_routes = thumbnails.NewMiddleware();
  options.routes = {{"/thumbnail/", image_routes, thumbnails.NewQuickHandler()}, {"/images/", image_routes}};

  options.title = "Brishka";
  options.width = 1024;
  options.height = 768;
  options.background = {27, 38, 54, 1};
  options.version = application.GetVersion();
  options.bind = [&](shell::Registry& r) { application.Bind(r); };
  options.startup = [&](shell::Runtime& rt, core::Context ctx) { application.startup(rt, ctx); };
  options.before_close = [&] { return application.beforeClose(); };
  options.shutdown = [&] { application.shutdown(); };
  options.running_jobs = [&] { return application.RunningJobCount(); };

  auto run = shell::Run(options);
  if (!run) {
    std::fprintf(stderr, "Error: %s\n", run.error().Text().c_str());
    return 1;
  }
  // Another copy serves: this start did not do what a script asked of it, unless that
  // was to show the window.
  return *run == shell::RunEnd::kOtherCopyRunning ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  brishka::core::KeepLargeBuffersInHeap();
  brishka::app::ArmCrashRecord();
  return brishka::app::RunRecordingCrashes([&] { return Main(argc, argv); });
}

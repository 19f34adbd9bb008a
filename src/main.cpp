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
  CLI::App cli{"Brishka: local AI image studio"};
  bool show_version = false;
  cli.add_flag("--headless", options.headless, "serve the page without opening a window");
  cli.add_option("--listen", options.listen, "address to serve on, HOST:PORT")->capture_default_str();
  cli.add_option("--assets", options.assets_dir, "serve the page from this folder (development)");
  cli.add_flag("--version", show_version, "print the version and exit");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }

  app::App application(BRISHKA_VERSION);
  if (show_version) {
    std::printf("Brishka %s\n", application.GetVersion().c_str());
    return 0;
  }
  shell::InitLogging();

  // Image files and thumbnails: the thumbnail handler answers "/thumbnail/" and hands
  // "/images/" to the file loader; everything else is the page's.
  server::FileLoader file_loader(application.imageFolder());
  server::ThumbnailHandler thumbnails(
      application.imageFolder(), [&file_loader](const shell::HttpRequest& req, shell::HttpResponse& res) { file_loader.ServeHTTP(req, res); });
  shell::RouteHandler image_routes = thumbnails.NewMiddleware();
  options.routes = {{"/thumbnail/", image_routes}, {"/images/", image_routes}};

  options.title = "Brishka";
  options.width = 1024;
  options.height = 768;
  options.background = {27, 38, 54, 1};
  options.version = application.GetVersion();
  options.bind = [&](shell::Registry& r) { application.Bind(r); };
  options.startup = [&](shell::Runtime& rt, core::Context ctx) { application.startup(rt, ctx); };
  options.before_close = [&] { return application.beforeClose(); };
  options.shutdown = [&] { application.shutdown(); };

  if (auto run = shell::Run(options); !run) {
    std::fprintf(stderr, "Error: %s\n", run.error().Text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  brishka::core::KeepLargeBuffersInHeap();
  brishka::app::ArmCrashRecord();
  return brishka::app::RunRecordingCrashes([&] { return Main(argc, argv); });
}

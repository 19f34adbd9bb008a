// brishka-fake-servers: the fake Ollama, image API (OpenAI-style), stable-diffusion.cpp,
// WebUI-style and upscale servers as one program, for end-to-end tests and `make demo`.
// Prints one line per server ("ollama http://..."), the upscale service's last, and
// serves until SIGINT or SIGTERM. Each server can be scripted at run time through its
// "/__fake/" control routes (see fake_server.h).
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>

#include "fake_image_api.h"
#include "fake_ollama.h"
#include "fake_sdcpp.h"
#include "fake_upscale.h"
#include "fake_webui.h"

// Parses the options, starts the chosen servers in a fixed order, prints where each listens, then
// sleeps until a signal ends the run. The servers are locals of the try block, so leaving it by
// signal, early return or exception destroys them in reverse order, the Ollama one last. Exit
// status is 0 after a signal, 1 when an exception is caught and 2 for a refused generation.
int main(int argc, char** argv) {
  using namespace brishka::fakes;
  CLI::App cli{
      "Fake Ollama, image API, stable-diffusion.cpp, WebUI-style and upscale servers on "
      "127.0.0.1"};
  int ollama_port = 0, image_port = 0, sdcpp_port = 0, webui_port = 0, upscale_port = 0;
  std::string generation = "0.32.5";
  int pull_interval_ms = 60, image_delay_ms = 1500, upscale_step_ms = 400;
  bool no_image_api = false, no_sdcpp = false, no_webui = false, no_upscale = false;
  cli.add_option("--ollama-port", ollama_port, "port of the fake Ollama server (0: any free port)");
  cli.add_option("--image-api-port", image_port, "port of the fake image API server");
  cli.add_option("--sdcpp-port", sdcpp_port, "port of the fake stable-diffusion.cpp server");
  cli.add_option("--webui-port", webui_port, "port of the fake WebUI-style server");
  cli.add_option("--upscale-port", upscale_port, "port of the fake upscale service");
  cli.add_option("--generation", generation,
                 "Ollama version to imitate: 0.14.3, 0.20.0, 0.32.5, 0.32.6")
      ->capture_default_str();
  cli.add_option("--pull-interval-ms", pull_interval_ms, "pause between pull progress lines")
      ->capture_default_str();
  cli.add_option("--image-delay-ms", image_delay_ms, "time one image generation takes")
      ->capture_default_str();
  cli.add_option("--upscale-step-ms", upscale_step_ms, "time between upscale job status changes")
      ->capture_default_str();
  cli.add_flag("--no-image-api", no_image_api, "do not start the image API server");
  cli.add_flag("--no-sdcpp", no_sdcpp, "do not start the stable-diffusion.cpp server");
  cli.add_flag("--no-webui", no_webui, "do not start the WebUI-style server");
  cli.add_flag("--no-upscale", no_upscale, "do not start the upscale service");
  // Returns from main on a parse error or after --help, before a server exists or a signal is
  // blocked.
  CLI11_PARSE(cli, argc, argv);

  // sigwait needs these signals blocked in all threads, and new threads inherit the mask of their
  // creator. A thread that left them unblocked could take the default action, which ends the
  // process without running the destructors.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any server thread starts

  try {
    // The version given here is only a starting value; Configure then applies the --generation
    // text and decides whether it is known. This happens before any line is printed or another
    // server starts.
    auto ollama = std::make_unique<FakeOllama>(OllamaGeneration::kV0_32_5, ollama_port);
    if (!ollama->Configure({{"generation", generation}})) {
      std::fprintf(stderr, "unknown generation %s\n", generation.c_str());
      return 2;
    }
    ollama->SetPullInterval(std::chrono::milliseconds(pull_interval_ms));
    ollama->SetImageDelay(std::chrono::milliseconds(image_delay_ms));
    std::printf("ollama %s\n", ollama->URL().c_str());

    // Declared outside the if so that the server outlives it; stays null when switched off.
    std::unique_ptr<FakeImageAPI> images;
    if (!no_image_api) {
      images = std::make_unique<FakeImageAPI>(image_port);
      images->SetImageDelay(std::chrono::milliseconds(image_delay_ms));
      std::printf("imageapi %s\n", images->URL().c_str());
    }
    std::unique_ptr<FakeSdCpp> sdcpp;
    if (!no_sdcpp) {
      sdcpp = std::make_unique<FakeSdCpp>(sdcpp_port);
      sdcpp->SetGenerationTime(std::chrono::milliseconds(image_delay_ms));
      std::printf("sdcpp %s\n", sdcpp->URL().c_str());
    }
    std::unique_ptr<FakeWebUI> webui;
    if (!no_webui) {
      // The default delay gives 1500 / 50 = 30 ms per step. The division drops the remainder, so a
      // delay below 50 ms gives steps of 0 ms.
      webui = std::make_unique<FakeWebUI>(webui_port);
      // Its 50 default steps take about as long as one picture of the other servers.
      webui->SetStepTime(std::chrono::milliseconds(image_delay_ms / 50));
      std::printf("webui %s\n", webui->URL().c_str());
    }
    std::unique_ptr<FakeUpscale> upscale;
    if (!no_upscale) {
      upscale = std::make_unique<FakeUpscale>(upscale_port);
      upscale->SetStepDelay(std::chrono::milliseconds(upscale_step_ms));
      std::printf("upscale %s/api/v1\n", upscale->URL().c_str());
    }
    // Stdout to a pipe is fully buffered, so without this a waiting test would not see the lines
    // while main blocks in sigwait.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brishka-fake-servers: %s\n", e.what());
    return 1;
  }
  return 0;
}

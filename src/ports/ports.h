// The three edges of the generation service: the model servers that make images
// (ImageGenerator), the Ollama server's text and vision operations (OllamaClient) and
// the image file writer (ImageManager). The service sees nothing else of the clients,
// so tests can put small doubles behind them and either server can be replaced.
//
// Every model call takes the context of the work it serves (a job's context): ending
// it aborts the request at once, which is how removing a running job frees the server.
// Implementations must be safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace brishka::ports {

// Standard base64 image text as the server sent it, and the seed the server reports
// (0 when it reports none).
using ImageResult = std::pair<std::string, std::int64_t>;

class ImageGenerator {
 public:
  virtual ~ImageGenerator() = default;
  // A seed of -1 asks for a random one; width, height and steps of 0 mean the server's
  // default. Fails with the client's error text (AppErrors for server failures).
  virtual Result<ImageResult> GenerateImage(const core::Context& ctx, const std::string& prompt,
                                            const std::string& model, int width, int height,
                                            int steps, std::int64_t seed) const = 0;
};

class OllamaClient : public ImageGenerator {
 public:
  // Describes an image (standard base64) with a vision model following `instruction`.
  virtual Result<std::string> AnalyzeImage(const core::Context& ctx, const std::string& image,
                                           const std::string& model,
                                           const std::string& instruction) const = 0;
  // Translates `text` into English with `model`; the answer's text unchanged.
  virtual Result<std::string> TranslatePrompt(const core::Context& ctx, const std::string& text,
                                              const std::string& model) const = 0;
};

// Where an image file went: its path relative to the image folder and its BlurHash.
struct SavedImage {
  std::string path;
  std::string blurhash;
};

class ImageManager {
 public:
  virtual ~ImageManager() = default;
  // Writes image bytes with their metadata into the image folder (`settings_text`: the
  // classic web UI's text to embed beside it, empty for none); fails writing nothing.
  virtual Result<SavedImage> SaveImageBytes(std::span<const std::uint8_t> data,
                                            std::string_view prompt, std::string_view model,
                                            std::string_view format,
                                            const std::vector<std::string>& tags, bool sign,
                                            std::string_view settings_text) = 0;
  // As SaveImageBytes, for standard base64 text.
  virtual Result<SavedImage> SaveImage(std::string_view base64, std::string_view prompt,
                                       std::string_view model, std::string_view format,
                                       const std::vector<std::string>& tags, bool sign) = 0;
  // Removes a file that lies inside the image folder; refuses any other path.
  virtual Result<> DeleteImage(const std::string& full_path) = 0;
  virtual Result<std::string> GetImageDir() const = 0;
};

}  // namespace brishka::ports

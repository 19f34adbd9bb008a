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
#include "imageapi/picture.h"

namespace brishka::ports {

// Standard base64 image text as the server sent it, and the seed the server reports
// (0 when it reports none).
using ImageResult = std::pair<std::string, std::int64_t>;

// One picture asked of a server, and what a server tells of it while it is made: the
// image clients' own records (imageapi/picture.h), which every server kind can be
// described with. The seed is always a real one (the service draws random seeds).
using ImageRequest = imageapi::PictureRequest;
using ImageProgress = imageapi::PictureProgress;
using ProgressCallback = imageapi::ProgressCallback;

class ImageGenerator {
 public:
  virtual ~ImageGenerator() = default;
  // Width, height and steps of 0 mean the server's default; servers that take no
  // negative prompt are not sent one. `on_progress` (may be empty) hears each change the
  // server reports, on a thread of the call, never after it has returned. Fails with the
  // client's error text (AppErrors for server failures).
  virtual Result<ImageResult> GenerateImage(const core::Context& ctx, const ImageRequest& request,
                                            const ProgressCallback& on_progress) const = 0;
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
  // Writes image bytes with their metadata (the negative prompt too, when there is one;
  // `settings_text`: the classic web UI's text to embed beside it, empty for none) into
  // the image folder; fails writing nothing.
  virtual Result<SavedImage> SaveImageBytes(std::span<const std::uint8_t> data,
                                            std::string_view prompt, std::string_view model,
                                            std::string_view format,
                                            const std::vector<std::string>& tags, bool sign,
                                            std::string_view negative_prompt = {},
                                            std::string_view settings_text = {}) = 0;
  // As SaveImageBytes, for standard base64 text.
  virtual Result<SavedImage> SaveImage(std::string_view base64, std::string_view prompt,
                                       std::string_view model, std::string_view format,
                                       const std::vector<std::string>& tags, bool sign) = 0;
  // Removes a file that lies inside the image folder; refuses any other path.
  virtual Result<> DeleteImage(const std::string& full_path) = 0;
  virtual Result<std::string> GetImageDir() const = 0;
};

}  // namespace brishka::ports

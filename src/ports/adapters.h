// The ports over the program's real parts: the Ollama client, the image server's client
// and the imaging manager. Each adapter holds its client for its whole life, so a request
// keeps the client it started with when the application swaps in a new one.
#pragma once

#include <memory>

#include "imageapi/any_server.h"
#include "imaging/manager.h"
#include "ollama/client.h"
#include "ports/ports.h"

namespace brishka::ports {

class OllamaAdapter final : public OllamaClient {
 public:
  explicit OllamaAdapter(std::shared_ptr<const ollama::Client> client) : client_(std::move(client)) {}
  Result<ImageResult> GenerateImage(const core::Context& ctx, const ImageRequest& request,
                                    const ProgressCallback& on_progress) const override;
  Result<std::string> AnalyzeImage(const core::Context& ctx, const std::string& image,
                                   const std::string& model,
                                   const std::string& instruction) const override;
  Result<std::string> TranslatePrompt(const core::Context& ctx, const std::string& text,
                                      const std::string& model) const override;

 private:
  std::shared_ptr<const ollama::Client> client_;
};

// The configured image server, of whichever kind (imageapi/any_server.h).
class ImageServerAdapter final : public ImageGenerator {
 public:
  explicit ImageServerAdapter(std::shared_ptr<const imageapi::AnyServer> server)
      : server_(std::move(server)) {}
  Result<ImageResult> GenerateImage(const core::Context& ctx, const ImageRequest& request,
                                    const ProgressCallback& on_progress) const override;

 private:
  std::shared_ptr<const imageapi::AnyServer> server_;
};

// Does not own the manager, which must outlive the adapter.
class ImagingAdapter final : public ImageManager {
 public:
  explicit ImagingAdapter(imaging::Manager& manager) : manager_(manager) {}
  Result<SavedImage> SaveImageBytes(std::span<const std::uint8_t> data, std::string_view prompt,
                                    std::string_view model, std::string_view format,
                                    const std::vector<std::string>& tags, bool sign,
                                    std::string_view negative_prompt = {},
                                    std::string_view settings_text = {}) override;
  Result<SavedImage> SaveImage(std::string_view base64, std::string_view prompt,
                               std::string_view model, std::string_view format,
                               const std::vector<std::string>& tags, bool sign) override;
  Result<> DeleteImage(const std::string& full_path) override;
  Result<std::string> GetImageDir() const override;

 private:
  imaging::Manager& manager_;
};

}  // namespace brishka::ports

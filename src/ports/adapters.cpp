#include "ports/adapters.h"

#include "core/try.h"

namespace brishka::ports {
namespace {

Result<SavedImage> Convert(Result<imaging::SavedImage> saved) {
  BRK_TRY_ASSIGN(auto image, std::move(saved));
  return SavedImage{std::move(image.path), std::move(image.blurhash)};
}

}  // namespace

Result<ImageResult> OllamaAdapter::GenerateImage(const core::Context& ctx,
                                                 const std::string& prompt,
                                                 const std::string& model, int width, int height,
                                                 int steps, std::int64_t seed) const {
  return client_->WithContext(ctx).GenerateImage(prompt, model, width, height, steps, seed);
}

Result<std::string> OllamaAdapter::AnalyzeImage(const core::Context& ctx, const std::string& image,
                                                const std::string& model,
                                                const std::string& instruction) const {
  return client_->WithContext(ctx).AnalyzeImage(image, model, instruction);
}

Result<std::string> OllamaAdapter::TranslatePrompt(const core::Context& ctx,
                                                   const std::string& text,
                                                   const std::string& model) const {
  return client_->WithContext(ctx).TranslatePrompt(text, model);
}

Result<ImageResult> ImageAPIAdapter::GenerateImage(const core::Context& ctx,
                                                   const std::string& prompt,
                                                   const std::string& model, int width,
                                                   int height, int steps,
                                                   std::int64_t seed) const {
  return client_->WithContext(ctx).GenerateImage(prompt, model, width, height, steps, seed);
}

Result<SavedImage> ImagingAdapter::SaveImageBytes(std::span<const std::uint8_t> data,
                                                  std::string_view prompt, std::string_view model,
                                                  std::string_view format,
                                                  const std::vector<std::string>& tags,
                                                  bool sign, std::string_view settings_text) {
  return Convert(manager_.SaveImageBytes(data, prompt, model, format, tags, sign, settings_text));
}

Result<SavedImage> ImagingAdapter::SaveImage(std::string_view base64, std::string_view prompt,
                                             std::string_view model, std::string_view format,
                                             const std::vector<std::string>& tags, bool sign) {
  return Convert(manager_.SaveImage(base64, prompt, model, format, tags, sign));
}

Result<> ImagingAdapter::DeleteImage(const std::string& full_path) {
  return manager_.DeleteImage(full_path);
}

Result<std::string> ImagingAdapter::GetImageDir() const { return manager_.GetImageDir(); }

}  // namespace brishka::ports

/*
 * Implements the ports by forwarding each call to the client or manager the adapter holds, and
 * reshapes arguments and results where the two sides use different types. Model calls carry the
 * caller's context along: the Ollama client gets it through WithContext, the image server as an
 * argument. The adapters keep no state between calls beyond that client or manager.
 */
#include "ports/adapters.h"

#include <algorithm>
#include <limits>

#include "core/try.h"

namespace brishka::ports {
namespace {

// The imaging and ports namespaces each have their own SavedImage; moving the two fields across
// here lets ports.h do without the imaging header.
Result<SavedImage> Convert(Result<imaging::SavedImage> saved) {
  BRK_TRY_ASSIGN(auto image, std::move(saved));
  return SavedImage{std::move(image.path), std::move(image.blurhash)};
}

}  // namespace

// Ollama takes no negative prompt (it would drop it).
Result<ImageResult> OllamaAdapter::GenerateImage(const core::Context& ctx,
                                                 const ImageRequest& r,
                                                 const ProgressCallback& on_progress) const {
  // Stays empty when the caller gave no callback. A wrapper built regardless would look set to the
  // client and then call an empty on_progress.
  ollama::ImageProgressCallback steps;
  // The wrapper holds on_progress by reference, so it is valid only until this method returns.
  if (on_progress)
    steps = [&on_progress](std::int64_t completed, std::int64_t total) {
      // The counts are 64 bits wide and the port's are int, so they are clamped before the cast:
      // with a 32-bit int, 3000000000 becomes 2147483647 where a bare cast would give -1294967296,
      // and -5 becomes 0.
      auto fit = [](std::int64_t n) {
        return static_cast<int>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<int>::max()));
      };
      on_progress({.step = fit(completed), .total = fit(total)});
    };
  return client_->WithContext(ctx).GenerateImage(r.prompt, r.model, r.width, r.height, r.steps,
                                                 r.seed, steps);
}

Result<std::string> OllamaAdapter::AnalyzeImage(const core::Context& ctx, const std::string& image,
                                                const std::string& model,
                                                const std::string& instruction) const {
  // Image, model and instruction are all strings, so a swapped order would still compile.
  return client_->WithContext(ctx).AnalyzeImage(image, model, instruction);
}

Result<std::string> OllamaAdapter::TranslatePrompt(const core::Context& ctx,
                                                   const std::string& text,
                                                   const std::string& model) const {
  return client_->WithContext(ctx).TranslatePrompt(text, model);
}

Result<ImageResult> ImageServerAdapter::GenerateImage(const core::Context& ctx,
                                                      const ImageRequest& request,
                                                      const ProgressCallback& on_progress) const {
  // Here on_progress needs no wrapper, since the port's callback type is an alias of the imageapi
  // one.
  BRK_TRY_ASSIGN(auto picture, server_->GenerateImage(request, ctx, on_progress));
  return ImageResult{std::move(picture.base64), picture.seed};
}

Result<SavedImage> ImagingAdapter::SaveImageBytes(std::span<const std::uint8_t> data,
                                                  std::string_view prompt, std::string_view model,
                                                  std::string_view format,
                                                  const std::vector<std::string>& tags,
                                                  bool sign, std::string_view negative_prompt,
                                                  std::string_view settings_text) {
  // The span and the views are passed on without copying, so the caller's buffers must live until
  // the call returns.
  return Convert(manager_.SaveImageBytes(data, prompt, model, format, tags, sign, negative_prompt,
                                         settings_text));
}

Result<SavedImage> ImagingAdapter::SaveImage(std::string_view base64, std::string_view prompt,
                                             std::string_view model, std::string_view format,
                                             const std::vector<std::string>& tags, bool sign) {
  // This route has no place for a negative prompt or settings text; a caller that has either needs
  // SaveImageBytes.
  return Convert(manager_.SaveImage(base64, prompt, model, format, tags, sign));
}

Result<> ImagingAdapter::DeleteImage(const std::string& full_path) {
  return manager_.DeleteImage(full_path);
}

Result<std::string> ImagingAdapter::GetImageDir() const { return manager_.GetImageDir(); }

}  // namespace brishka::ports

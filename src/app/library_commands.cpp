/*
 * Serves the page's requests about image files: reading the settings a file carries, giving a
 * stored image's settings as text, and importing images. Start hands over the library, the
 * importer and the window runtime, and Bind registers the commands by name. A command that needs
 * one of these checks its pointer first and answers with an error, or does nothing, while it is
 * null. The work itself is done by those components; this code unpacks the input and thins out the
 * progress events.
 */
#include "app/library_commands.h"

#include "app/no_database.h"
#include "backend/library.h"
#include "core/base64.h"
#include "core/event_names.h"
#include "core/try.h"
#include "metadata/settings_text.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {
namespace {

// The base64 part of a data: URL ("data:image/png;base64,...."), or the text itself.
Result<std::string_view> Base64Part(std::string_view text) {
  // Plain text passes through unchecked; if it is not base64, the decoder refuses it later.
  if (!text.starts_with("data:")) return text;
  const auto comma = text.find(',');
  // In "data:image/png;base64,AAAA" the comma is at 21 and the text before it ends with ";base64",
  // so "AAAA" is the result. In "data:image/png,raw" the marker is missing and the call fails.
  if (comma == std::string_view::npos || !text.substr(0, comma).ends_with(";base64"))
    return Fail("the image is a data: URL without base64 data");
  // The result is a view into the caller's text, so that text must outlive it.
  return text.substr(comma + 1);
}

}  // namespace

void LibraryCommands::Start(std::shared_ptr<backend::Library> library,
                            std::shared_ptr<library::Importer> importer, shell::Runtime& runtime) {
  library_ = std::move(library);
  importer_ = std::move(importer);
  runtime_ = &runtime;
}

Result<metadata::ImageSettings> LibraryCommands::ReadImageSettings(const std::string& image) {
  BRK_TRY_ASSIGN(auto text, Base64Part(image));
  auto data = core::Base64Decode(text);
  if (!data) return FailWrap("failed to decode image data", data.error());
  return metadata::ReadImageSettings(*data);
}

Result<std::string> LibraryCommands::GetImageSettingsText(std::int64_t imageID) {
  if (!library_) return NoDatabase();
  BRK_TRY_ASSIGN(auto image, library_->GetImageDetails(imageID));
  // The prompt the image was made from; rows older than that column have only their entry's.
  const std::string& prompt = image.GenerationPrompt.empty() ? image.Prompt : image.GenerationPrompt;
  return metadata::RecordText(prompt, image.settings());
}

Result<library::ImportResult> LibraryCommands::ImportImagesFromFolder(const std::string& folder) {
  if (!importer_) return NoDatabase();
  using Clock = std::chrono::steady_clock;
  // Time of the last event sent, not of the last report received.
  Clock::time_point last{};
  return importer_->ImportFolder(folder, [&](const library::ImportProgress& p) {
    const auto now = Clock::now();
    // With 500 files and reports at 120, 160 and 230 ms, the second is dropped after an event at
    // 120 and the third goes out. The report with done equal to total skips this test, so the page
    // sees the end.
    if (p.done < p.total && now - last < kProgressInterval) return;
    last = now;
    if (runtime_) runtime_->Emit(core::events::kLibraryImportProgress, p);
  });
}

Result<library::ImportResult> LibraryCommands::ImportImageFiles(
    const std::vector<library::UploadedFile>& files) {
  if (!importer_) return NoDatabase();
  return importer_->ImportFiles(files);
}

void LibraryCommands::CancelImageImport() {
  if (importer_) importer_->Cancel();
}

Result<std::string> LibraryCommands::SelectImportFolder() {
  if (!runtime_) return Fail("no window to show the folder chooser in");
  return runtime_->DirectoryDialog({.title = "Choose a folder of images to import"});
}

// The handlers keep a bare pointer to this object, so it must live as long as they can be called.
void LibraryCommands::Bind(shell::Registry& r) {
  r.Add("ReadImageSettings", [this](const std::string& image) { return ReadImageSettings(image); });
  r.Add("GetImageSettingsText", [this](std::int64_t id) { return GetImageSettingsText(id); });
  r.Add("ImportImagesFromFolder",
        [this](const std::string& folder) { return ImportImagesFromFolder(folder); });
  r.Add("ImportImageFiles", [this](const std::vector<library::UploadedFile>& files) {
    return ImportImageFiles(files);
  });
  r.Add("CancelImageImport", [this] { CancelImageImport(); });
  r.Add("SelectImportFolder", [this] { return SelectImportFolder(); });
}

}  // namespace brishka::app

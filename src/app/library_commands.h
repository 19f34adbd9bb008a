// LibraryCommands: image files from elsewhere and the library — the settings a file
// carries (for "use these settings"), a stored image's settings as the classic web
// UI's text (for "copy settings"), and importing a folder of images from other tools
// (library/importer.h), from a folder chosen in the window or, in browser mode, from
// files the page uploads in batches.
//
// App makes it empty and hands it its components at start-up; until then, and without
// the database, the library's commands answer as app/no_database.h says. A folder
// import runs on the calling command thread until it is done or cancelled and sends
// "library-import:progress" events on the way, at most every kProgressInterval (the
// last one always); other commands, the library's reads among them, run meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "library/importer.h"
#include "metadata/image_settings.h"

namespace brishka::backend {
class Library;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

inline constexpr std::chrono::milliseconds kProgressInterval{100};

class LibraryCommands {
 public:
  // Called once by App::startup, before any command runs. `library` and `importer` are
  // null without a database; `runtime` outlives this object.
  void Start(std::shared_ptr<backend::Library> library,
             std::shared_ptr<library::Importer> importer, shell::Runtime& runtime);
  void Bind(shell::Registry& r);

  // The settings the image file carries; `image` is standard base64 or a data: URL.
  // Fails for text that is neither and for files the reader refuses (not PNG, JPEG or
  // WebP; over the size limits).
  Result<metadata::ImageSettings> ReadImageSettings(const std::string& image);
  // The stored image's prompt (as sent to the model) and settings as the classic web
  // UI's text.
  Result<std::string> GetImageSettingsText(std::int64_t imageID);
  Result<library::ImportResult> ImportImagesFromFolder(const std::string& folder);
  Result<library::ImportResult> ImportImageFiles(const std::vector<library::UploadedFile>& files);
  void CancelImageImport();
  // The folder chooser; "" when the user cancels, an error without a window.
  Result<std::string> SelectImportFolder();

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<backend::Library> library_;
  std::shared_ptr<library::Importer> importer_;
  shell::Runtime* runtime_ = nullptr;
};

}  // namespace brishka::app

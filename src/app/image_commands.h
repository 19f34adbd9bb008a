// ImageCommands: stored images as the library reads them (rows with their file's path
// and URL, one image's details, the totals) and deletes them, and the image files
// themselves: saving a base64 image, copying a stored image elsewhere (with the save
// dialog for it) and deleting a file inside the image folder.
//
// App makes it empty and hands it its components at start-up; until then, and without
// the database, the library's commands answer as app/no_database.h says and the file
// commands "image manager not initialized". The commands may run on any thread,
// concurrently, and take no lock of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "database/records.h"
#include "models/image_details.h"

namespace brishka::backend {
struct ImageStats;
class Library;
}  // namespace brishka::backend
namespace brishka::config {
class ImageFolder;
}
namespace brishka::imaging {
class Manager;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class ImageCommands {
 public:
  // Called once by App::startup, before any command runs. `library` is null without a
  // database; `images` and `runtime` outlive this object.
  void Start(std::shared_ptr<backend::Library> library,
             std::shared_ptr<const config::ImageFolder> imageFolder, imaging::Manager& images,
             shell::Runtime& runtime);
  void Bind(shell::Registry& r);

  // See backend::Library for what each answers.
  Result<database::GeneratedImage> GetImage(std::int64_t id);
  Result<std::vector<database::GeneratedImage>> GetImagesForHistoryID(std::int64_t historyID);
  Result<models::ImageDetails> GetImageDetails(std::int64_t id);
  Result<> DeleteSingleImage(std::int64_t id);
  Result<backend::ImageStats> GetTotalImageStats();

  // Answers [relative path, BlurHash].
  Result<std::pair<std::string, std::string>> SaveGeneratedImage(const std::string& base64,
                                                                 const std::string& prompt);
  // Copies the stored image's file (read only inside the image folder) to the path
  // the user chose.
  Result<> SaveImageAs(int id, const std::string& target_path);
  // "" when the user cancels; an error in headless mode.
  Result<std::string> OpenImageSaveFileDialog(const std::string& default_name);
  // Deletes an image file (a path relative to the image folder, or a full path inside
  // it); refuses any path outside the image folder.
  Result<> DeleteGeneratedImage(const std::string& filename);

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<backend::Library> library_;
  std::shared_ptr<const config::ImageFolder> imageFolder_;
  imaging::Manager* images_ = nullptr;
  shell::Runtime* runtime_ = nullptr;
};

}  // namespace brishka::app

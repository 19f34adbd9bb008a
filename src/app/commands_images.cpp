// GetImage and GetImagesForHistoryID: image rows with the file's path, its URL for the
// page (path form "/images/<relative path>", not escaped) and, in the list, its size.
#include <system_error>

#include "app/app.h"
#include "app/image_paths.h"
#include "app/no_database.h"
#include "core/try.h"

namespace brishka::app {
namespace {

void AddLocation(database::GeneratedImage& image, const std::string& folder) {
  image.Path = JoinImagePath(folder, image.Filename).string();
  image.ImageURL = "/images/" + image.Filename;
}

}  // namespace

Result<database::GeneratedImage> App::GetImage(std::int64_t id) {
  if (!db_) return NoDatabase();
  BRK_TRY_ASSIGN(auto image, db_->GetImage(id));
  AddLocation(image, imageFolder_->Path());
  return image;
}

Result<std::vector<database::GeneratedImage>> App::GetImagesForHistoryID(std::int64_t historyID) {
  Result<std::vector<database::GeneratedImage>> images;
  {
    if (!db_) return NoDatabase();
    images = db_->GetImagesForHistoryID(historyID);
  }
  if (!images) return images;
  // The files are examined without the lock; a missing or unreadable file reads as 0.
  std::string folder = imageFolder_->Path();
  for (auto& image : *images) {
    AddLocation(image, folder);
    if (auto file = ImageFileInside(folder, image.Filename)) {
      std::error_code ec;
      auto size = std::filesystem::file_size(*file, ec);
      if (!ec) image.FileSize = static_cast<std::int64_t>(size);
    }
  }
  return images;
}

void App::bindImages(shell::Registry& r) {
  r.Add("GetImage", [this](std::int64_t id) { return GetImage(id); });
  r.Add("GetImagesForHistoryID", [this](std::int64_t id) { return GetImagesForHistoryID(id); });
}

}  // namespace brishka::app

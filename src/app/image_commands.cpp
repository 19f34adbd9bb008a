/*
 * Reads stored image rows and completes them with their file's location, and saves, copies out and
 * deletes the image files. The row commands need `db_`, while saving and deleting files go through
 * the image manager. The folder is asked for again on each call and not cached, so a changed image
 * folder takes effect with the next command. Names from the database or the page are checked
 * against that folder before a file is read or deleted.
 */
#include "app/image_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "app/image_paths.h"
#include "app/no_database.h"
#include "config/image_folder.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/try.h"
#include "database/database.h"
#include "imaging/manager.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {
namespace {

namespace fs = std::filesystem;

// Derives both fields from Filename. With folder "/pics" and name "a/b.png", Path becomes
// "/pics/a/b.png" and ImageURL "/images/a/b.png". The URL leaves the folder out, so it stays the
// same when the folder changes.
void AddLocation(database::GeneratedImage& image, const std::string& folder) {
  image.Path = JoinImagePath(folder, image.Filename).string();
  image.ImageURL = "/images/" + image.Filename;
}

}  // namespace

void ImageCommands::Start(std::shared_ptr<database::Database> db,
                          std::shared_ptr<const config::ImageFolder> imageFolder,
                          imaging::Manager& images, shell::Runtime& runtime) {
  db_ = std::move(db);
  imageFolder_ = std::move(imageFolder);
  images_ = &images;
  runtime_ = &runtime;
}

Result<database::GeneratedImage> ImageCommands::GetImage(std::int64_t id) {
  if (!db_) return NoDatabase();
  BRK_TRY_ASSIGN(auto image, db_->GetImage(id));
  AddLocation(image, imageFolder_->Path());
  return image;
}

Result<std::vector<database::GeneratedImage>> ImageCommands::GetImagesForHistoryID(
    std::int64_t historyID) {
  if (!db_) return NoDatabase();
  BRK_TRY_ASSIGN(auto images, db_->GetImagesForHistoryID(historyID));
  // A missing or unreadable file reads as size 0.
  const std::string folder = imageFolder_->Path();
  for (auto& image : images) {
    AddLocation(image, folder);
    // Path was only joined as text and may point outside the folder, so the file is resolved again
    // before the disk is asked about it.
    if (auto file = core::ResolveInFolder(folder, image.Filename)) {
      std::error_code ec;
      // The error_code overload does not throw, so one missing file cannot fail the whole list.
      auto size = std::filesystem::file_size(file->full, ec);
      if (!ec) image.FileSize = static_cast<std::int64_t>(size);
    }
  }
  return images;
}

Result<std::pair<std::string, std::string>> ImageCommands::SaveGeneratedImage(
    const std::string& base64, const std::string& prompt) {
  if (!images_) return Fail("image manager not initialized");
  BRK_TRY_ASSIGN(auto saved, images_->SaveImage(base64, prompt, "", "png", {}, false));
  return std::pair{saved.path, saved.blurhash};
}

Result<> ImageCommands::SaveImageAs(int id, const std::string& target_path) {
  if (target_path.empty()) return Fail("no target path provided");
  if (!db_) return NoDatabase();
  BRK_TRY_ASSIGN(auto image, db_->GetImage(id));
  const std::string& filename = image.Filename;

  // The stored name comes from the database, which an import can fill: read only
  // inside the image folder.
  fs::path dir = imageFolder_->Path();
  fs::path source = dir / filename;
  // An absolute name is tested on its own because `dir / filename` drops `dir` when the right side
  // is absolute. Such a name is refused here even if it points into the folder.
  if (fs::path(filename).is_absolute() || !core::IsInsideFolder(dir, source))
    return FailWrap("could not read source image",
                    Error(fmt::format("{} is not inside the image folder", filename)));
  // Read whole before the target is opened: "wb" empties an existing file at once, so an
  // unreadable source leaves the target as it was.
  auto data = core::ReadFile(source);
  if (!data) return FailWrap("could not read source image", data.error());

  // The target is the user's own choice from the save dialog: written as chosen.
  FILE* out = std::fopen(target_path.c_str(), "wb");
  if (!out) return Fail(fmt::format("open {}: {}", target_path, core::ErrnoText(errno)));
  std::size_t written = std::fwrite(data->data(), 1, data->size(), out);
  // errno is saved now because fclose may overwrite it.
  int err = written == data->size() ? 0 : errno;
  // fclose flushes buffered bytes, so a full disk may show only here. An earlier write error is
  // kept, since it is the first cause.
  if (std::fclose(out) != 0 && err == 0) err = errno;
  // A short write that left errno at 0 is reported as EIO, so the message still names an error.
  if (err != 0 || written != data->size())
    return Fail(fmt::format("write {}: {}", target_path, core::ErrnoText(err ? err : EIO)));
  std::error_code ec;
  // Sets mode 0644 where the system has such modes. The result in `ec` is not looked at: the copy
  // is complete and counts as a success either way.
  fs::permissions(target_path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  return {};
}

// Only asks for a path and writes nothing; SaveImageAs does the copying.
Result<std::string> ImageCommands::OpenImageSaveFileDialog(const std::string& default_name) {
  if (!runtime_) return Fail("no window to show a dialog in");
  shell::DialogOptions options;
  options.title = "Save Image";
  options.default_filename = default_name;
  options.filters = {{"Images (*.png;*.jpg;*.jpeg;*.webp)", "*.png;*.jpg;*.jpeg;*.webp"},
                     {"All Files (*.*)", "*.*"}};
  return runtime_->SaveFileDialog(options);
}

Result<> ImageCommands::DeleteGeneratedImage(const std::string& filename) {
  if (!images_) return Fail("image manager not initialized");
  fs::path dir = images_->GetImageDir();
  // A full path is taken as it is and a relative one is joined to the folder. Both then pass the
  // same check, which has to come before DeleteImage.
  fs::path path = fs::path(filename).is_absolute() ? fs::path(filename) : dir / filename;
  if (!core::IsInsideFolder(dir, path))
    return Fail(fmt::format("refusing to delete \"{}\": not inside the image folder", filename));
  return images_->DeleteImage(path.string());
}

void ImageCommands::Bind(shell::Registry& r) {
  r.Add("GetImage", [this](std::int64_t id) { return GetImage(id); });
  r.Add("GetImagesForHistoryID", [this](std::int64_t id) { return GetImagesForHistoryID(id); });
  r.Add("SaveGeneratedImage", [this](const std::string& b64, const std::string& prompt) {
    return SaveGeneratedImage(b64, prompt);
  });
  r.Add("SaveImageAs", [this](int id, const std::string& path) { return SaveImageAs(id, path); });
  r.Add("OpenImageSaveFileDialog",
        [this](const std::string& name) { return OpenImageSaveFileDialog(name); });
  r.Add("DeleteGeneratedImage",
        [this](const std::string& name) { return DeleteGeneratedImage(name); });
}

}  // namespace brishka::app

// Image file commands: saving a base64 image, copying a stored image elsewhere, the
// save dialog for that, and deleting an image file inside the image folder.
#include <fmt/format.h>

#include <filesystem>

#include "app/app.h"
#include "app/no_database.h"
#include "core/files.h"
#include "core/try.h"
#include "imaging/inside_folder.h"

namespace brishka::app {

namespace fs = std::filesystem;

// Returns the saved path first and the blurhash second; callers tell the two strings apart by
// position alone.
Result<std::pair<std::string, std::string>> App::SaveGeneratedImage(const std::string& base64,
                                                                    const std::string& prompt) {
  if (!imageManager_) return Fail("image manager not initialized");
  BRK_TRY_ASSIGN(auto saved, imageManager_->SaveImage(base64, prompt, "", "png", {}, false));
  return std::pair{saved.path, saved.blurhash};
}

Result<> App::SaveImageAs(int id, const std::string& target_path) {
  if (target_path.empty()) return Fail("no target path provided");
  if (!db_) return NoDatabase();
  BRK_TRY_ASSIGN(auto image, db_->GetImage(id));
  const std::string* filename = &image.Filename;

  // The stored name comes from the database, which an import can fill: read only
  // inside the image folder.
  fs::path dir = imageFolder_->Path();
  fs::path source = dir / *filename;
  // Joining an absolute name onto dir drops dir altogether, so such names are refused outright,
  // even one that points into the folder. Relative names that climb out, like "../x.png", are left
  // to IsInsideFolder.
  if (fs::path(*filename).is_absolute() || !imaging::IsInsideFolder(dir, source))
    return FailWrap("could not read source image", Error(fmt::format("{} is not inside the image folder", *filename)));
  // The whole source is in memory before the target is opened. Opening with "wb" empties the
  // target, so an unreadable source leaves an existing file untouched, and saving an image onto
  // itself still works.
  auto data = core::ReadFile(source);
  if (!data) return FailWrap("could not read source image", data.error());

  // The target is the user's own choice from the save dialog: written as chosen.
  FILE* out = std::fopen(target_path.c_str(), "wb");
  if (!out) return Fail(fmt::format("open {}: {}", target_path, core::ErrnoText(errno)));
  std::size_t written = std::fwrite(data->data(), 1, data->size(), out);
  // errno is kept now because fclose may overwrite it.
  int err = written == data->size() ? 0 : errno;
  // Buffered bytes may only reach the disk here, so a full disk can show up first at the close. An
  // earlier write error takes precedence.
  if (std::fclose(out) != 0 && err == 0) err = errno;
  // A short write that left errno at 0 is reported as EIO.
  if (err != 0 || written != data->size())
    return Fail(fmt::format("write {}: {}", target_path, core::ErrnoText(err ? err : EIO)));
  std::error_code ec;
  // Sets mode 0644. The error code is ignored on purpose of the call form: the image is already
  // written, so a failure here does not fail the save.
  fs::permissions(target_path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  return {};
}

// Only asks for a path and writes nothing; SaveImageAs does the copying and refuses an empty path.
Result<std::string> App::OpenImageSaveFileDialog(const std::string& default_name) {
  if (!runtime_) return Fail("no window to show a dialog in");
  shell::DialogOptions options;
  options.title = "Save Image";
  options.default_filename = default_name;
  options.filters = {{"Images (*.png;*.jpg;*.jpeg;*.webp)", "*.png;*.jpg;*.jpeg;*.webp"},
                     {"All Files (*.*)", "*.*"}};
  return runtime_->SaveFileDialog(options);
}

Result<> App::DeleteGeneratedImage(const std::string& filename) {
  if (!imageManager_) return Fail("image manager not initialized");
  fs::path dir = imageManager_->GetImageDir();
  // Absolute names are accepted here, unlike in SaveImageAs, but must still lie inside the folder.
  fs::path path = fs::path(filename).is_absolute() ? fs::path(filename) : dir / filename;
  // An empty name would stand for the folder itself. A NUL would cut the name short in system
  // calls, so the path checked and the path deleted could differ.
  if (filename.empty() || filename.find('\0') != std::string::npos || !imaging::IsInsideFolder(dir, path))
    return Fail(fmt::format("refusing to delete \"{}\": not inside the image folder", filename));
  return imageManager_->DeleteImage(path.string());
}

void App::bindImageFiles(shell::Registry& r) {
  r.Add("SaveGeneratedImage",
        [this](const std::string& b64, const std::string& prompt) { return SaveGeneratedImage(b64, prompt); });
  r.Add("SaveImageAs", [this](int id, const std::string& path) { return SaveImageAs(id, path); });
  r.Add("OpenImageSaveFileDialog", [this](const std::string& name) { return OpenImageSaveFileDialog(name); });
  r.Add("DeleteGeneratedImage", [this](const std::string& name) { return DeleteGeneratedImage(name); });
}

}  // namespace brishka::app

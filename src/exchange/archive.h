// ZIP archives of the history: every entry compressed with Deflate and carrying a zeroed
// DOS date and time, so the same input gives the same bytes.
//
// An archive is written under a temporary name in the target's folder and renamed over
// the target only when it is complete: a failed run never leaves half an archive (nor an
// emptied old one) under the real name. Files are streamed from disk while the archive
// is written, one at a time, so memory stays bounded whatever the library's size.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace brishka::exchange {

// One file to put into an archive.
struct ArchiveFile {
  std::string name;             // entry name inside the archive
  std::filesystem::path path;   // the file on disk
};

// The full archive's image list: every regular file under `image_dir` as "images/"
// followed by its path relative to the folder ("images/a.png", "images/1024x1024/b.png"),
// each folder's entries in name order, depth first. The thumbnail cache ("cache" at the
// top) and symbolic links to folders are left out. A folder that cannot be listed gives
// no files.
std::vector<ArchiveFile> ListImageFiles(const std::filesystem::path& image_dir);

// Writes the archive at `target`: the files in order (a file that cannot be opened for
// reading is skipped, as is a second entry of the same name), then the text entries
// (name, bytes). Fails, leaving `target` as it was, when the archive cannot be created,
// a text entry cannot be added, or the archive cannot be finished and renamed.
Result<> WriteArchive(const std::filesystem::path& target, const std::vector<ArchiveFile>& files,
                      const std::vector<std::pair<std::string, std::string>>& texts);

}  // namespace brishka::exchange

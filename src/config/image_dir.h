// The process-wide location of the image folder and the "store busy" flag.
//
// The folder string sits behind a reader-writer lock because every image reader and
// writer asks for it while a move of the folder may change it. The busy flag is set
// while the folder is being moved; the image writer refuses to write while it is set.
#pragma once

#include <string>

namespace brishka::config {

// ~/.brkimg, or the relative ".brkimg" when the home folder is unknown.
std::string DefaultImageDir();
// Stores the configured folder; empty means the default.
void SetImageDir(const std::string& dir);
// The configured folder, or the default when none is configured.
std::string ImageDir();

void SetImageStoreBusy(bool busy);
bool IsImageStoreBusy();

}  // namespace brishka::config

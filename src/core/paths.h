// Where the program keeps its files. Everything hangs off the user's home folder, so a
// test isolates a whole run by pointing HOME at a temporary folder.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace brishka::core {

// $HOME, else the password database's entry; fails when neither is known.
Result<std::filesystem::path> HomeDir();
// ~/.brishka (not created here).
Result<std::filesystem::path> DataDir();
// $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> UserConfigDir();

}  // namespace brishka::core

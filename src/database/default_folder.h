// The Default folder: folder 1, made with every library, never renamed or deleted. A
// folder id of 0 (the configuration's "none chosen yet") stands for it.
#pragma once

#include <cstdint>

namespace brishka::database {

inline constexpr std::int64_t kDefaultFolderID = 1;

// `id`, or the Default folder's id when `id` is 0.
constexpr std::int64_t FolderOrDefault(std::int64_t id) { return id == 0 ? kDefaultFolderID : id; }

}  // namespace brishka::database

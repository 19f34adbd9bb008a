// RecentThumbnails: the thumbnails served lately, kept in memory, so that asking for one
// again costs two file status reads instead of checking its name against the folder
// (a dozen system calls) and reading its cache file.
//
// An entry answers only while its image and its cache file are both still the files
// they were when it was remembered (same device, inode, size, modification and change
// time, both found through the same paths). Anything else is a miss: the caller serves
// from disk with every check, as without this, and may remember the result. So no
// answer ever comes from a file that was not checked, and a changed cache file is never
// answered from memory.
//
// Bounded by the bytes it holds; the least recently used entries go first. Thread-safe;
// no lock is held while a file's status is read.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/mutex.h"
#include "server/file_response.h"

namespace brishka::server {

class RecentThumbnails {
 public:
  // What a thumbnail request asks for: the image folder, the name as requested, the box.
  struct Key {
    std::string folder;
    std::string name;
    int width = 0;
    int height = 0;
    bool operator==(const Key&) const = default;
  };

  struct Found {
    FileSnapshot file;                 // the cache file as it was remembered
    std::filesystem::path cache_path;  // where it is
  };

  explicit RecentThumbnails(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The remembered cache file for `key` when it is still valid; nullopt otherwise.
  std::optional<Found> Find(const Key& key) EXCLUDES(mu_);

  // Remembers `file`, read from `cache_path`, as the thumbnail of the image at `image`.
  // Nothing is remembered when the image cannot be found now, or the file is larger than
  // an eighth of the budget.
  void Remember(Key key, const std::filesystem::path& image, const std::filesystem::path& cache_path,
                const FileSnapshot& file) EXCLUDES(mu_);

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  // Immutable once made, so that it can be read without the lock.
  struct Entry {
    Key key;
    std::filesystem::path image;
    struct stat image_st {};
    std::filesystem::path cache_path;
    FileSnapshot file;
  };
  using Order = std::list<std::shared_ptr<const Entry>>;  // most recently used first

  static std::size_t Cost(const Entry& e);
  void Forget(Order::iterator it) REQUIRES(mu_);

  const std::size_t max_bytes_;
  core::Mutex mu_;
  Order order_ GUARDED_BY(mu_);
  std::unordered_map<Key, Order::iterator, KeyHash> index_ GUARDED_BY(mu_);
  std::size_t bytes_ GUARDED_BY(mu_) = 0;
};

}  // namespace brishka::server

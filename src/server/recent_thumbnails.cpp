/*
 * A recency list holds the entries and a hash index maps each key to its place in that list; both
 * change together with the byte count, under one mutex. Find hands out a hit only after checking
 * both files on disk, and Remember makes room from the back of the list.
 */
#include "server/recent_thumbnails.h"

#include <functional>

namespace brishka::server {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool StillTheSame(const std::filesystem::path& path, const struct stat& was) {
  struct stat now {};
  return ::stat(path.c_str(), &now) == 0 && SameFile(now, was);
}

}  // namespace

std::size_t RecentThumbnails::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>()(k.folder);
  h = h * 31 + std::hash<std::string>()(k.name);
  return h * 31 + static_cast<std::size_t>(k.width) * 4099 + static_cast<std::size_t>(k.height);
}

std::size_t RecentThumbnails::Cost(const Entry& e) {
  return e.file.data.size() + e.key.folder.size() + e.key.name.size() + e.image.native().size() +
         e.cache_path.native().size() + sizeof(Entry);
}

std::optional<RecentThumbnails::Found> RecentThumbnails::Find(const Key& key) {
  std::shared_ptr<const Entry> entry;
  {
    core::MutexLock lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    // splice relinks the node, so the iterator held in index_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
    entry = *it->second;
  }
  if (StillTheSame(entry->image, entry->image_st) && StillTheSame(entry->cache_path, entry->file.st))
    return Found{entry->file, entry->cache_path};
  core::MutexLock lock(mu_);
  // Another thread may have replaced the entry while the lock was released; only the very entry
  // found stale is dropped.
  if (auto it = index_.find(key); it != index_.end() && *it->second == entry) Forget(it->second);
  return std::nullopt;
}

void RecentThumbnails::Remember(Key key, const std::filesystem::path& image, const std::filesystem::path& cache_path,
                                const FileSnapshot& file) {
  auto entry = std::make_shared<Entry>(Entry{std::move(key), image, {}, cache_path, file});
  if (::stat(image.c_str(), &entry->image_st) != 0) return;
  const std::size_t cost = Cost(*entry);
  // Past this test the cost is at most an eighth of the budget, so evicting below can always free
  // enough.
  if (cost > max_bytes_ / 8) return;

  core::MutexLock lock(mu_);
  // emplace would leave an old entry under this key in place, so that one goes first.
  if (auto it = index_.find(entry->key); it != index_.end()) Forget(it->second);
  while (!order_.empty() && bytes_ + cost > max_bytes_) Forget(std::prev(order_.end()));
  order_.push_front(entry);
  index_.emplace(entry->key, order_.begin());
  bytes_ += cost;
}

// Cost and key are read through `it`, so the list node is erased last.
void RecentThumbnails::Forget(Order::iterator it) {
  bytes_ -= Cost(**it);
  index_.erase((*it)->key);
  order_.erase(it);
}

}  // namespace brishka::server

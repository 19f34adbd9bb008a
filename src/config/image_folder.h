// ImageFolder: where the images live, and whether a move of that place is running.
//
// The application owns one and hands it to everything that reads or writes image files
// (the image writer, the file loader and thumbnails, upscaling, the generation service,
// the move of the image store), so the path and the busy flag have one source. Every
// reader asks for the path on each use, because a move may change it at any time.
//
// A move is admitted one at a time (TryStartMove); while it holds the writers back,
// IsBusy() is true and the image writer refuses to write.
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace brishka::config {

// ~/.brkimg, or the relative ".brkimg" when the home folder is unknown.
std::string DefaultImageDir();

class ImageFolder {
 public:
  // `dir` as Set takes it.
  explicit ImageFolder(std::string dir = {});
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  // Stores the configured folder; empty means the default.
  void Set(std::string dir);
  // The configured folder, or the default when none is configured.
  std::string Path() const;

  // True while a move holds the writers back.
  bool IsBusy() const { return busy_.load(); }

  // One admitted move; ending it (destruction) admits the next and lets writers go on.
  class Move {
   public:
    Move(Move&& other) noexcept;
    Move& operator=(Move&&) = delete;
    ~Move();
    // From now until the move ends, IsBusy() is true.
    void HoldWriters();

   private:
    friend class ImageFolder;
    explicit Move(ImageFolder& folder) : folder_(&folder) {}
    ImageFolder* folder_;
  };
  // Admits a move, or answers nullopt while another one runs. Never waits.
  std::optional<Move> TryStartMove();

 private:
  mutable std::shared_mutex mu_;
  std::string dir_;  // guarded by mu_
  std::atomic<bool> moving_{false};  // a move is admitted
  std::atomic<bool> busy_{false};
};

}  // namespace brishka::config

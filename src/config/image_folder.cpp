/*
 * Resolves the image folder and admits one move of it at a time through a guard object.
 * TryStartMove claims moving_, HoldWriters raises busy_, and the guard's end clears both.
 */
#include "config/image_folder.h"

#include <utility>

#include "core/paths.h"

namespace brishka::config {

std::string DefaultImageDir() {
  auto home = core::HomeDir();
  if (!home) return ".brkimg";
  return (*home / ".brkimg").string();
}

ImageFolder::ImageFolder(std::string dir) : dir_(std::move(dir)) {}

void ImageFolder::Set(std::string dir) {
  std::unique_lock lock(mu_);
  dir_ = std::move(dir);
}

std::string ImageFolder::Path() const {
  {
    std::shared_lock lock(mu_);
    if (!dir_.empty()) return dir_;
  }
  return DefaultImageDir();
}

std::optional<ImageFolder::Move> ImageFolder::TryStartMove() {
  bool expected = false;
  if (!moving_.compare_exchange_strong(expected, true)) return std::nullopt;
  return Move(*this);
}

ImageFolder::Move::Move(Move&& other) noexcept : folder_(std::exchange(other.folder_, nullptr)) {}

ImageFolder::Move::~Move() {
  if (!folder_) return;
  // Cleared before moving_: the other way round, a newly admitted move could raise busy_ and have
  // it wiped here.
  folder_->busy_.store(false);
  folder_->moving_.store(false);
}

void ImageFolder::Move::HoldWriters() { folder_->busy_.store(true); }

}  // namespace brishka::config

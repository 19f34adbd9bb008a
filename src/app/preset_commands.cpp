/*
 * Answers the page's commands for brand anchors and image sizes by passing each one on to the
 * database. Bind registers the commands by name, and Start supplies the shared database and the
 * runtime used for events. Each command that touches stored data first checks the database pointer
 * and answers NoDatabase when it is null; otherwise the database's own result or error goes back
 * unchanged. Adding an anchor is the one change that also sends an event.
 */
#include "app/preset_commands.h"

#include "app/no_database.h"
#include "core/event_names.h"
#include "database/database.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {

// Shares ownership of the database, which may be null, but only borrows the runtime, so the
// runtime must outlive this object's commands.
void PresetCommands::Start(std::shared_ptr<database::Database> db, shell::Runtime& runtime) {
  db_ = std::move(db);
  runtime_ = &runtime;
}

Result<std::vector<database::BrandAnchor>> PresetCommands::GetBrandAnchors() {
  if (!db_) return NoDatabase();
  return db_->GetBrandAnchors();
}

Result<> PresetCommands::AddBrandAnchor(const std::string& name, const std::string& prompt,
                                        const std::string& group, bool favorite, bool enabled) {
  if (!db_) return NoDatabase();
  // A database error returns from here, so the event below goes out only after the anchor is
  // stored.
  BRK_TRY(db_->AddBrandAnchor(name, prompt, group, favorite, enabled));
  if (runtime_) runtime_->Emit(core::events::kBrandAnchorsUpdated, nullptr);
  return {};
}

Result<> PresetCommands::UpdateBrandAnchor(std::int64_t id, const std::string& name,
                                           const std::string& prompt, const std::string& group,
                                           bool favorite, bool enabled) {
  if (!db_) return NoDatabase();
  return db_->UpdateBrandAnchor(id, name, prompt, group, favorite, enabled);
}

Result<> PresetCommands::DeleteBrandAnchor(std::int64_t id) {
  if (!db_) return NoDatabase();
  return db_->DeleteBrandAnchor(id);
}

Result<std::vector<database::ImageSize>> PresetCommands::GetImageSizes() {
  if (!db_) return NoDatabase();
  return db_->GetImageSizes();
}

Result<> PresetCommands::AddImageSize(const std::string& name, int width, int height,
                                      bool enabled) {
  if (!db_) return NoDatabase();
  return db_->AddImageSize(name, width, height, enabled);
}

Result<> PresetCommands::UpdateImageSize(std::int64_t id, const std::string& name, int width,
                                         int height, bool enabled) {
  if (!db_) return NoDatabase();
  return db_->UpdateImageSize(id, name, width, height, enabled);
}

Result<> PresetCommands::DeleteImageSize(std::int64_t id) {
  if (!db_) return NoDatabase();
  return db_->DeleteImageSize(id);
}

// The handlers capture `this`, so the object must stay at its address while the registry can call
// them. They read the database pointer at each call, not when they are registered.
void PresetCommands::Bind(shell::Registry& r) {
  using S = const std::string&;
  r.Add("GetBrandAnchors", [this] { return GetBrandAnchors(); });
  r.Add("AddBrandAnchor", [this](S name, S prompt, S group, bool fav, bool on) {
    return AddBrandAnchor(name, prompt, group, fav, on);
  });
  r.Add("UpdateBrandAnchor", [this](std::int64_t id, S name, S prompt, S group, bool fav, bool on) {
    return UpdateBrandAnchor(id, name, prompt, group, fav, on);
  });
  r.Add("DeleteBrandAnchor", [this](std::int64_t id) { return DeleteBrandAnchor(id); });
  r.Add("GetImageSizes", [this] { return GetImageSizes(); });
  r.Add("AddImageSize",
        [this](S name, int w, int h, bool on) { return AddImageSize(name, w, h, on); });
  r.Add("UpdateImageSize", [this](std::int64_t id, S name, int w, int h, bool on) {
    return UpdateImageSize(id, name, w, h, on);
  });
  r.Add("DeleteImageSize", [this](std::int64_t id) { return DeleteImageSize(id); });
  // The dummy records are value-initialised and need no database: an anchor has an empty name and
  // a size has width 0.
  r.Add("GetDummyBrandAnchor", [] { return database::BrandAnchor{}; });
  r.Add("GetDummyImageSize", [] { return database::ImageSize{}; });
}

}  // namespace brishka::app

/*
 * Adds the built-in recipes to the history database, on the page's request or once at start-up,
 * both through ImportShowcaseRecipes and its lock. Seeding checks the configuration flag, then
 * whether the history is empty, and sets and saves the flag last. A failed count or import returns
 * before that, so the next start tries again.
 */
#include "app/showcase_commands.h"

#include <spdlog/spdlog.h>

#include "app/no_database.h"
#include "app/settings.h"
#include "config/config.h"
#include "core/event_names.h"
#include "database/database.h"
#include "shell/registry.h"
#include "shell/runtime.h"
#include "showcase/import.h"

namespace brishka::app {

void ShowcaseCommands::Start(std::shared_ptr<database::Database> db, Settings& settings,
                             shell::Runtime& runtime) {
  db_ = std::move(db);
  settings_ = &settings;
  runtime_ = &runtime;
}

Result<int> ShowcaseCommands::ImportShowcaseRecipes() {
  core::MutexLock serial(importMu_);
  if (!db_) return NoDatabase();
  auto imported = showcase::Import(*db_);
  // Folders made before a failure stay, so the page must hear about them too.
  if (imported.added > 0 && runtime_) runtime_->Emit(core::events::kFoldersUpdated, nullptr);
  // Count and failure can both be set: with three recipes added before an error, the event goes
  // out and the caller still gets the error.
  if (imported.failure) return Fail(*imported.failure);
  return imported.added;
}

void ShowcaseCommands::SeedOnFirstStart() {
  if (!db_ || settings_->Get()->ShowcaseSeeded) return;
  auto entries = db_->CountPromptHistory();
  if (!entries) {
    spdlog::error("Showcase seeding skipped: {}", entries.error().Text());
    return;
  }
  if (*entries == 0) {
    auto added = ImportShowcaseRecipes();
    if (!added) {
      spdlog::error("Showcase seeding failed: {}", added.error().Text());
      return;
    }
    spdlog::info("Added {} showcase recipes", *added);
  }
  // Also reached when the history already had entries, so clearing it later does not bring the
  // showcase back.
  settings_->Update([](config::Config& next) { next.ShowcaseSeeded = true; });
  if (auto saved = settings_->Save(); !saved)
    spdlog::error("Failed to save config after showcase seeding: {}", saved.error().Text());
}

void ShowcaseCommands::Bind(shell::Registry& r) {
  r.Add("ImportShowcaseRecipes", [this] { return ImportShowcaseRecipes(); });
}

}  // namespace brishka::app

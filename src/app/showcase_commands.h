// ShowcaseCommands: the import of the built-in recipes the settings page offers, and
// the seeding of a new installation at start-up. Sends "folders_updated" when a recipe
// was added, even when the import then failed.
//
// App makes it empty and hands it its components at start-up; until then, and without
// a database, the import answers "database not initialized". Imports run one at a time
// (see showcase/import.h); the configuration is saved after every lock is let go.
#pragma once

#include <memory>

#include "core/error.h"
#include "core/mutex.h"

namespace brishka::database {
class Database;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class Settings;

class ShowcaseCommands {
 public:
  // Called once by App::startup, before any command runs. `db` may be null (no
  // database); `settings` and `runtime` outlive this object's commands.
  void Start(std::shared_ptr<database::Database> db, Settings& settings, shell::Runtime& runtime);
  void Bind(shell::Registry& r);

  // Adds the recipes not yet present and answers how many were added.
  Result<int> ImportShowcaseRecipes() EXCLUDES(importMu_);
  // Imports the showcase once into a new installation (an existing one keeps its
  // history as it is) and records that in the configuration. Never fails start-up;
  // problems are logged. Last step of App::startup.
  void SeedOnFirstStart();

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<database::Database> db_;
  Settings* settings_ = nullptr;
  shell::Runtime* runtime_ = nullptr;
  core::Mutex importMu_;  // held across one whole import; nothing else is done under it
};

}  // namespace brishka::app

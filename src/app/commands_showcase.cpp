// The showcase recipes: the import the settings page offers and the seeding of a new
// installation at start-up.
//
// Imports are serialised by showcaseMu_: two imports started together would otherwise
// both find a recipe missing and add it twice. The import takes no other lock of App;
// the database orders its statements.
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "app/no_database.h"
#include "core/try.h"
#include "showcase/recipe.h"
#include "core/event_names.h"

namespace brishka::app {
namespace {

// A name in double quotes with escapes, as error texts show user-visible names.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

Result<int> App::ImportShowcaseRecipes() {
  core::MutexLock serial(showcaseMu_);
  auto db = db_;
  if (!db) return NoDatabase();
  auto recipes = showcase::Bundled();
  if (!recipes) return FailWrap("read bundled showcase", recipes.error());
  BRK_TRY_ASSIGN(auto folders, db->ListFolders());
  std::map<std::string, std::int64_t> byName;
  for (const auto& f : folders) byName.emplace(f.Name, f.ID);

  int count = 0;
  Result<> failure;
  for (const auto& recipe : *recipes) {
    auto it = byName.find(recipe.Folder);
    if (it == byName.end()) {
      auto created = db->CreateFolder(recipe.Folder);
      if (!created) {
        failure = FailWrap("create folder " + quoted(recipe.Folder), created.error());
        break;
      }
      it = byName.emplace(recipe.Folder, created->ID).first;
    }
    auto found = db->FindBatchRecipe(recipe.Prompt, it->second);
    if (!found) {
      failure = Fail(found.error());
      break;
    }
    if (*found != 0) continue;

    database::CreateHistoryParams p;
    p.Prompt = recipe.Prompt;
    p.Width = 1024;  // the recipes' own sizes are suggestions for another model family
    p.Height = 1024;
    p.Seed = recipe.Seed > 0 ? recipe.Seed : -1;
    p.BatchAnchors = true;
    p.Tags = {"showcase"};
    p.FolderID = it->second;
    p.EntryType = database::kEntryGeneration;
    p.BatchVars = {{recipe.Variable, recipe.Values()}};
    if (auto added = db->AddPromptToHistory(p); !added) {
      failure = FailWrap("add recipe " + quoted(recipe.Folder), added.error());
      break;
    }
    ++count;
  }
  // Folders made before a failure stay, so the page must hear about them too.
  if (count > 0 && runtime_) runtime_->Emit(core::events::kFoldersUpdated, nullptr);
  if (!failure) return Fail(failure.error());
  return count;
}

void App::seedShowcaseOnFirstStart() {
  if (!db_ || config_->Get()->ShowcaseSeeded) return;
  auto entries = db_->CountPromptHistory();
  if (!entries) {
    spdlog::error("Showcase seeding skipped: {}", entries.error().Text());
    return;
  }
  // An existing installation keeps its history as it is.
  if (*entries == 0) {
    auto added = ImportShowcaseRecipes();
    if (!added) {
      spdlog::error("Showcase seeding failed: {}", added.error().Text());
      return;
    }
    spdlog::info("Added {} showcase recipes", *added);
  }
  {
    core::MutexLock lock(mu_);
    config::Config next = *config_->Get();
    next.ShowcaseSeeded = true;
    config_->Set(next);
  }
  if (auto saved = persistConfig(); !saved)
    spdlog::error("Failed to save config after showcase seeding: {}", saved.error().Text());
}

void App::bindShowcase(shell::Registry& r) {
  r.Add("ImportShowcaseRecipes", [this] { return ImportShowcaseRecipes(); });
}

}  // namespace brishka::app

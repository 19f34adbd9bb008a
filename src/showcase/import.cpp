/*
 * Copies the decoded built-in recipes into the library's prompt history, one after another. The
 * folder list is read once into a map from name to ID, and the loop adds each folder it creates,
 * so later recipes naming the same folder reuse it. The first step that fails ends the run, with
 * its error stored beside the count reached so far.
 */
#include "showcase/import.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "database/database.h"
#include "showcase/recipe.h"

namespace brishka::showcase {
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

ImportResult Import(database::Database& db) {
  ImportResult result;
  auto recipes = Bundled();
  if (!recipes) {
    result.failure = FailWrap("read bundled showcase", recipes.error()).error();
    return result;
  }
  auto folders = db.ListFolders();
  if (!folders) {
    result.failure = folders.error();
    return result;
  }
  std::map<std::string, std::int64_t> byName;
  // emplace keeps the first ID when two folders carry the same name.
  for (const auto& f : *folders) byName.emplace(f.Name, f.ID);

  for (const auto& recipe : *recipes) {
    auto it = byName.find(recipe.Folder);
    if (it == byName.end()) {
      auto created = db.CreateFolder(recipe.Folder);
      if (!created) {
        result.failure = FailWrap("create folder " + quoted(recipe.Folder), created.error()).error();
        return result;
      }
      it = byName.emplace(recipe.Folder, created->ID).first;
    }
    auto found = db.FindBatchRecipe(recipe.Prompt, it->second);
    if (!found) {
      result.failure = found.error();
      return result;
    }
    // Zero stands for no match; a skipped recipe is not counted in added.
    if (*found != 0) continue;

    database::CreateHistoryParams p;
    p.Prompt = recipe.Prompt;
    p.Width = 1024;  // the recipes' own sizes are suggestions for another model family
    p.Height = 1024;
    // A seed of 0 or below becomes -1, while 4242 goes in unchanged.
    p.Seed = recipe.Seed > 0 ? recipe.Seed : -1;
    p.BatchAnchors = true;
    p.Tags = {"showcase"};
    p.FolderID = it->second;
    p.EntryType = database::kEntryGeneration;
    // One variable is paired with its whole value list, such as "year" with "18" to "90".
    p.BatchVars = {{recipe.Variable, recipe.Values()}};
    if (auto added = db.AddPromptToHistory(p); !added) {
      result.failure = FailWrap("add recipe " + quoted(recipe.Folder), added.error()).error();
      return result;
    }
    ++result.added;
  }
  return result;
}

}  // namespace brishka::showcase

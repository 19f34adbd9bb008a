// The preset seeding: the default brand anchors and image sizes for a new library, and
// the loader of anchor collection documents.
#include <cstdio>

#include "core/json.h"
#include "core/try.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// Seeding binds these fields to the columns name, prompt and group_name, in that order.
struct DefaultAnchor {
  const char* name;
  const char* prompt;
  const char* group;
};

// Editing this list changes nothing for a library that already has an anchor, because the rows are
// inserted only when the table counts zero. "None" carries an empty prompt.
constexpr DefaultAnchor kDefaultAnchors[] = {
    {"None", "", "General"},
    {"Cinematic", "cinematic, dramatic lighting, high detail, photorealistic", "Cinematic"},
    {"Anime", "anime style, vibrant colors, detailed illustration, cel-shaded", "Anime/Manga"},
    {"Watercolor", "watercolor painting, soft brushstrokes, translucent colors, artistic",
     "Artistic Style"},
    {"Pencil Drawing", "pencil sketch, graphite, detailed shading, hand-drawn, sketch, charcoal",
     "Artistic Style"},
    {"Oil Painting", "oil painting, thick brushstrokes, rich textures, canvas, artistic",
     "Artistic Style"},
    {"Digital Art", "digital art, clean lines, high resolution, concept art, sharp focus", "Digital"},
    {"Cyberpunk",
     "cyberpunk aesthetic, neon lights, high tech low life, futuristic cityscape, night",
     "Futuristic"},
    {"Neon Noir",
     "neon noir, dark atmosphere, vibrant secondary colors, rainy street, cinematic lighting",
     "Cinematic"},
    {"3D Render", "3D rendering, Octane render, Unreal Engine 5, high detail, realistic textures",
     "Digital"},
    {"Steampunk", "steampunk aesthetic, brass, gears, steam, clockwork, victorian industrial",
     "Futuristic"},
    {"Origami", "origami style, folded paper, paper texture, clean edges, minimal",
     "Artistic Style"},
    {"Synthwave", "synthwave aesthetic, retro 80s, neon pink and purple, futuristic grid, sunset",
     "Futuristic"},
    {"Isometric", "isometric 3D view, miniature world, clean render, cute, clay style", "Digital"},
    {"Double Exposure", "double exposure, overlay, silhouette, artistic blend, surreal, nature",
     "Artistic Style"},
};

struct DefaultSize {
  const char* name;
  int width;
  int height;
};

// Width comes before height. The ratio in a name is plain text that nothing compares with the
// numbers, so keep them in step by hand: "Portrait (3:4)" is 768 / 1024 = 0.75.
constexpr DefaultSize kDefaultSizes[] = {
    {"Square (1:1)", 1024, 1024},
    {"Portrait (3:4)", 768, 1024},
    {"Landscape (4:3)", 1024, 768},
    {"Instagram Portrait (4:5)", 1024, 1280},
    {"Instagram Landscape (1.91:1)", 1200, 628},
    {"Facebook Cover (16:9)", 1280, 720},
    {"Twitter Post (16:9)", 1600, 900},
    {"A4 Portrait (1.414:1)", 827, 1169},
    {"A4 Landscape", 1169, 827},
    {"WQHD (16:9)", 2560, 1440},
};

// Adds no newline, so the caller ends the line itself. The flush makes the message appear at once
// even when stdout is a pipe or a file, where it would otherwise sit in the buffer.
void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The table name is formatted into the text because SQL parameters stand for values, not for table
// names.
Result<std::int64_t> Count(SQLite::Database& db, const char* table) {
  return sql::Try([&] {
    SQLite::Statement q(db, sql::Q("SELECT COUNT(*) FROM {}", table));
    // COUNT(*) without grouping gives one row even for an empty table, so the step's result needs
    // no check.
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
}

struct PromptEntry {
  std::string Label;
  std::string Text;
};
struct CategoryEntry {
  std::string Name;
  std::vector<PromptEntry> Prompts;
};

// Decodes the anchor collection document; keys match without regard to case. Throws
// on a value of the wrong type.
std::vector<CategoryEntry> DecodeRoot(const nlohmann::json& root) {
  // A missing key and a null both read as an empty string, while a number or an object makes get
  // throw.
  auto text = [](const nlohmann::json& obj, const char* key) {
    const auto* v = core::FindKey(obj, key);
    return v && !v->is_null() ? v->get<std::string>() : std::string();
  };
  // The pointer refers into the document, which must outlive its use. The return type is spelled
  // out because nullptr and a pointer would not deduce to one type.
  auto list = [](const nlohmann::json& obj, const char* key) -> const nlohmann::json* {
    const auto* v = core::FindKey(obj, key);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_array()) throw std::invalid_argument(std::string("\"") + key + "\" is not an array");
    return v;
  };
  // A null document counts as an empty one, so loading it succeeds and adds nothing.
  if (root.is_null()) return {};
  if (!root.is_object()) throw std::invalid_argument("the document is not an object");
  std::vector<CategoryEntry> categories;
  // For example, {"Categories":[{"Name":"A","Prompts":[{"Label":"x"}]}]} gives one category "A"
  // holding one entry with label "x" and an empty text.
  if (const auto* cats = list(root, "categories")) {
    for (const auto& c : *cats) {
      if (!c.is_object()) throw std::invalid_argument("a category is not an object");
      CategoryEntry category{text(c, "name"), {}};
      if (const auto* prompts = list(c, "prompts")) {
        for (const auto& p : *prompts) {
          if (!p.is_object()) throw std::invalid_argument("a prompt entry is not an object");
          category.Prompts.push_back({text(p, "label"), text(p, "text")});
        }
      }
      categories.push_back(std::move(category));
    }
  }
  return categories;
}

}  // namespace

Result<> Database::AddDefaultSettings() {
  // The lock is held over both counts and all inserts, so no other withConn caller can add rows
  // between a count and its inserts.
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto anchors = Count(db, kBrandAnchorsTable);
    if (!anchors) return FailWrap("failed to count brand anchors", anchors.error());
    // Only an empty table is filled: a user who deleted some presets does not get them back, but
    // one who deleted them all gets the full set on the next call.
    if (*anchors == 0) {
      for (const auto& a : kDefaultAnchors) {
        // Catching here, not in withConn, lets the error name the anchor that failed.
        auto r = sql::Try([&] {
          SQLite::Statement q(db, sql::Q("INSERT OR IGNORE INTO {} (name, prompt, group_name) VALUES (?, ?, ?)",
                                         kBrandAnchorsTable));
          q.bind(1, a.name);
          q.bind(2, a.prompt);
          q.bind(3, a.group);
          q.exec();
        });
        if (!r)
          return FailWrap(fmt::format("failed to insert default brand anchor '{}'", a.name), r.error());
      }
    }
    // Counted apart from the anchors, so a library that has anchors but no sizes still gets its
    // sizes.
    auto sizes = Count(db, kImageSizesTable);
    if (!sizes) return FailWrap("failed to count image sizes", sizes.error());
    if (*sizes == 0) {
      for (const auto& s : kDefaultSizes) {
        auto r = sql::Try([&] {
          SQLite::Statement q(db, sql::Q("INSERT OR IGNORE INTO {} (name, width, height, is_enabled) "
                                         "VALUES (?, ?, ?, 1)",
                                         kImageSizesTable));
          q.bind(1, s.name);
          q.bind(2, s.width);
          q.bind(3, s.height);
          q.exec();
        });
        // Unlike a failed anchor, which ends the call, a failed size is printed and the loop goes
        // on to the next.
        if (!r)
          Print(fmt::format("Warning: failed to insert default image size '{}': {}\n", s.name,
                            r.error().Text()));
      }
    }
    return {};
  });
}

// Adds the document's prompts to the anchors already stored, leaving those as they are. A failed
// insert is printed and passed over, so success does not mean that every entry was added.
Result<> Database::LoadBrandAnchorsFromJSON(const std::string& document) {
  std::vector<CategoryEntry> categories;
  auto parsed = core::Parse(document);
  if (!parsed) return FailWrap("failed to unmarshal brand anchors", parsed.error());
  try {
    // The whole document is decoded before the first insert, so a malformed entry near its end
    // leaves the table untouched.
    categories = DecodeRoot(*parsed);
  } catch (const std::exception& e) {
    return FailWrap("failed to unmarshal brand anchors", Error(e.what()));
  }
  // Read once, before the loop: a label that occurs twice in the document and not in the table
  // reaches AddBrandAnchor twice.
  BRK_TRY_ASSIGN(auto existing, GetBrandAnchors());
  for (const auto& category : categories) {
    for (const auto& entry : category.Prompts) {
      bool present = false;
      // The comparison is exact, so "anime" does not match a stored "Anime".
      for (const auto& a : existing) present = present || a.Name == entry.Label;
      if (present) continue;
      if (auto r = AddBrandAnchor(entry.Label, entry.Text, category.Name, false, true); !r)
        Print(fmt::format("Error adding brand anchor {}: {}\n", entry.Label, r.error().Text()));
    }
  }
  return {};
}

}  // namespace brishka::database

/*
 * Fills a database with made-up history entries, tags and images, and can drop two list indexes
 * from a file. Entries go in first through the Database calls, and their ids are collected so that
 * images can be attached to them. A second connection then rewrites the times in plain SQL. One
 * seeded generator feeds all the random choices, so adding or removing a draw changes everything
 * generated after it.
 */
#include "database/fixture.h"

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "core/try.h"
#include "database/sql.h"

namespace brishka::database::fixture {
namespace {

const char* const kWords[] = {
    "cinematic", "lighting", "a",      "the",    "of",      "with",    "in",       "dramatic",
    "sunset",    "forest",  "city",    "night",  "neon",    "woman",   "man",      "cat",
    "dog",       "mountain", "river",  "ocean",  "castle",  "dragon",  "robot",    "flower",
    "garden",    "street",  "rain",    "snow",   "golden",  "hour",    "soft",     "light",
    "detailed",  "sharp",   "focus",   "bokeh",  "wide",    "angle",   "close-up", "studio",
    "vintage",   "film",    "grain",   "oil",    "painting", "watercolor", "sketch", "digital",
    "art",       "fantasy", "sci-fi",  "ancient", "temple", "desert",  "jungle",   "winter",
    "summer",    "autumn",  "spring",  "morning", "fog",    "mist",    "glowing",  "crystal",
    "reflection", "mirror", "window",  "library", "market", "harbor",  "boat",     "train",
    "station",   "bridge",  "tower",   "village", "farm",   "field",   "wheat",    "horse",
    "bird",      "owl",     "fox",     "wolf",    "bear",   "tiger",   "elephant", "whale",
};

// A made-up rare word, used by one prompt in a few hundred.
std::string RareWord(std::mt19937& rng) {
  // Three picks from ten syllables give 1000 possible words, such as "kalomi".
  static const char* syll[] = {"ka", "lo", "mi", "ru", "ze", "ta", "no", "vi", "sha", "dor"};
  std::string w;
  for (int i = 0; i < 3; ++i) w += syll[rng() % std::size(syll)];
  return w;
}

}  // namespace

Result<> FillLibrary(Database& db, const LibrarySize& size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> tagPool;
  for (int i = 0; i < 300; ++i) tagPool.push_back(fmt::format("tag{}", i));

  std::vector<std::int64_t> ids;
  int tagsLeft = size.tags;
  for (int i = 0; i < size.entries; ++i) {
    CreateHistoryParams p;
    // 12 to 35 words, with a comma before every fifth one after the first.
    int words = 12 + static_cast<int>(rng() % 24);
    for (int w = 0; w < words; ++w) {
      if (!p.Prompt.empty()) p.Prompt += w % 5 == 0 ? ", " : " ";
      p.Prompt += rng() % 40 == 0 ? RareWord(rng) : kWords[rng() % std::size(kWords)];
    }
    if (rng() % 3 == 0) p.Prompt += std::string(" ") + kCommonWord;
    // Spreads the word evenly over at most five entries: with 1000 entries the step is 201, which
    // marks 7, 208, 409, 610 and 811. Below 35 entries the remainder never reaches 7 and no prompt
    // gets it.
    if (i % (size.entries / 5 + 1) == 7) p.Prompt += std::string(" ") + kRareWord;
    p.Model = rng() % 4 == 0 ? "openai/gpt-image-1" : "x/z-image-turbo:latest";
    p.Width = p.Height = 1024;
    p.NumInferenceSteps = 9;
    p.Seed = rng() % 2 ? -1 : static_cast<std::int64_t>(rng());
    p.FolderID = 1 + rng() % 5;
    p.BatchAnchors = true;
    if (rng() % 5 == 0) p.BrandAnchorIDs = {static_cast<std::int64_t>(1 + rng() % 15)};
    // Divides the tags still left by the entries still left, rounding up, so that they come out
    // even at the end: 10 tags over 4 entries go 3, 3, 2, 2.
    int want = (size.entries - i) > 0 ? (tagsLeft + (size.entries - i) - 1) / (size.entries - i) : 0;
    // Steps of 13 with a jitter below 5 keep the first 23 tags of an entry distinct in the pool of
    // 300.
    for (int t = 0; t < want && tagsLeft > 0; ++t, --tagsLeft)
      p.Tags.push_back(tagPool[(i * 7 + t * 13 + rng() % 5) % tagPool.size()]);
    BRK_TRY_ASSIGN(auto id, db.AddPromptToHistory(p));
    ids.push_back(id);
  }

  // Images: uneven, as real use is (a few entries with many images, many with few).
  std::geometric_distribution<int> pick(0.0005);
  for (int i = 0; i < size.images; ++i) {
    CreateImageParams p;
    // The draw averages about 2000 and favours small values; in a much smaller library the modulo
    // spreads it almost evenly.
    std::size_t at = static_cast<std::size_t>(pick(rng)) % ids.size();
    // Odd images count back from the newest entry by the skewed draw, and even ones pick any entry
    // alike.
    p.HistoryID = ids[ids.size() - 1 - (i % 2 ? at : rng() % ids.size())];
    p.Filename = fmt::format("1024x1024/{:016x}.png", (static_cast<std::uint64_t>(rng()) << 32) | rng());
    if (rng() % 10 != 0) p.BlurHash = fmt::format("L{:027x}", rng());
    p.Width = p.Height = 1024;
    p.GenerationTime = 2000 + rng() % 20000;
    p.Model = "x/z-image-turbo:latest";
    p.Seed = rng();
    p.GenerationPrompt = "prompt";
    BRK_TRY(db.CreateGeneratedImage(p));
  }

  // Spread the times over two years: entries in id order, each image after its entry.
  return sql::Try([&] {
    SQLite::Database raw(db.File().string(), SQLite::OPEN_READWRITE);
    raw.setBusyTimeout(10000);
    // Integer division keeps the times in id order. With 3000 entries the divisor is 1001, so the
    // last one lands 17982 hours, about 749 days, after the start.
    raw.exec(fmt::format("UPDATE prompt_history SET timestamp = "
                         "datetime('2024-01-01', '+' || (id * 6000 / {}) || ' hours')",
                         size.entries > 0 ? size.entries / 3 + 1 : 1));
    // Must follow the update above, whose timestamps it reads. The added minutes stay below 9000,
    // a little over six days.
    raw.exec("UPDATE generated_images SET created_at = (SELECT datetime(ph.timestamp, '+' || "
             "(generated_images.id % 9000) || ' minutes') FROM prompt_history ph "
             "WHERE ph.id = generated_images.prompt_history_id)");
  });
}

Result<> DropListIndexes(const std::filesystem::path& file) {
  return sql::Try([&] {
    // Without OPEN_CREATE a wrong path is an error and does not leave a new empty file behind.
    SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
    raw.exec("DROP INDEX IF EXISTS idx_generated_images_history_created");
    raw.exec("DROP INDEX IF EXISTS idx_prompt_history_folder");
  });
}

}  // namespace brishka::database::fixture

// Image rows and the statistics over them.
#include "core/timefmt.h"
#include "database/sql.h"

namespace brishka::database {
namespace {

// The order is a contract with ReadImage, which picks columns by position: id is 0 and
// negative_prompt is 16. A column added anywhere but at the end shifts every index after it, and
// one added at the end moves batch_values, which GetImage appends as column 17.
constexpr const char* kImageColumns =
    "id, prompt_history_id, filename, blurhash, created_at, width, height, generation_time_ms, "
    "model, num_inference_steps, seed, is_random_seed, brand_anchor_id, brand_anchor_ids, "
    "upscale_scale, generation_prompt, negative_prompt";

// Needs a statement that stands on a row, so a caller steps first. A column that cannot be read
// throws, which is why both callers run it inside sql::Try. BatchValues stays empty here, as the
// shared column list does not select it.
GeneratedImage ReadImage(SQLite::Statement& q) {
  GeneratedImage g;
  g.ID = q.getColumn(0).getInt64();
  // NULL comes back as 0, the reverse of what insertImage stores for an image without an entry.
  g.PromptHistoryID = sql::Int(q.getColumn(1));
  g.Filename = sql::RequiredText(q.getColumn(2));
  g.BlurHash = sql::Text(q.getColumn(3));
  // The stored "2024-02-02 10:00:02" leaves as "2024-02-02T10:00:02Z".
  g.CreatedAt = core::StoreTimeToRFC3339(sql::RequiredText(q.getColumn(4)));
  // A NULL here fails the whole row instead of passing for a width of 0.
  g.Width = static_cast<int>(sql::RequiredInt(q.getColumn(5)));
  g.Height = static_cast<int>(sql::RequiredInt(q.getColumn(6)));
  g.GenerationTime = sql::RequiredInt(q.getColumn(7));
  g.Model = sql::Text(q.getColumn(8));
  g.NumInferenceSteps = sql::Int32(q.getColumn(9));
  g.Seed = sql::Int(q.getColumn(10));
  g.IsRandomSeed = sql::Bool(q.getColumn(11));
  g.BrandAnchorID = sql::Int(q.getColumn(12));
  // Text that is no JSON array of integers gives nullopt, so a damaged list does not fail the row.
  g.BrandAnchorIDs = DecodeIDs(sql::Text(q.getColumn(13)));
  g.UpscaleScale = static_cast<int>(sql::RequiredInt(q.getColumn(14)));
  g.GenerationPrompt = sql::Text(q.getColumn(15));
  g.NegativePrompt = sql::Text(q.getColumn(16));
  return g;
}

}  // namespace

// Works on a connection the caller already holds, so that RecordOne can run it inside the import's
// transaction while CreateGeneratedImage wraps it in withConn. created_at is not among the columns
// and takes its default; an import overwrites it afterwards.
Result<std::int64_t> insertImage(SQLite::Database& db, const CreateImageParams& p) {
  return sql::Try([&] {
    SQLite::Statement q(db, sql::Q(R"(INSERT INTO {} (prompt_history_id, filename, blurhash, width,
      height, generation_time_ms, model, num_inference_steps, seed, is_random_seed,
      brand_anchor_id, brand_anchor_ids, upscale_scale, generation_prompt, batch_values,
      negative_prompt)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
                                   kGeneratedImagesTable));
    // The one-argument bind stores NULL. A stored 0 would instead match a lookup for history id 0.
    if (p.HistoryID != 0) q.bind(1, p.HistoryID);
    else q.bind(1);
    q.bind(2, p.Filename);
    q.bind(3, p.BlurHash);
    q.bind(4, p.Width);
    q.bind(5, p.Height);
    q.bind(6, p.GenerationTime);
    q.bind(7, p.Model);
    q.bind(8, p.NumInferenceSteps);
    q.bind(9, p.Seed);
    sql::BindBool(q, 10, p.IsRandomSeed);
    q.bind(11, p.BrandAnchorID);
    q.bind(12, EncodeIDs(p.BrandAnchorIDs));
    q.bind(13, p.UpscaleScale);
    q.bind(14, p.GenerationPrompt);
    // Position 15 follows the INSERT's own column list, where batch_values stands before
    // negative_prompt; it is not the order of kImageColumns.
    q.bind(15, EncodeBatchValues(p.BatchValues));
    q.bind(16, p.NegativePrompt);
    q.exec();
    // SQLite keeps this value per connection, so it must be read before another insert runs on the
    // same one.
    return db.getLastInsertRowid();
  });
}

Result<std::int64_t> Database::CreateGeneratedImage(const CreateImageParams& p) {
  return withConn([&](SQLite::Database& db) -> Result<std::int64_t> {
    auto id = insertImage(db, p);
    if (!id) return FailWrap("failed to create generated image record", id.error());
    return *id;
  });
}

Result<GeneratedImage> Database::GetImage(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<GeneratedImage> {
    auto found = sql::Try([&]() -> std::optional<GeneratedImage> {
      SQLite::Statement q(db, fmt::format("SELECT {}, batch_values FROM {} WHERE id = ?",
                                          kImageColumns, kGeneratedImagesTable));
      q.bind(1, id);
      // An absent row is kept apart from an SQL error, so that it can be reported as kNoRows
      // below.
      if (!q.executeStep()) return std::nullopt;
      GeneratedImage g = ReadImage(q);
      g.BatchValues = DecodeBatchValues(sql::Text(q.getColumn(17)));
      return g;
    });
    if (!found) return FailWrap("failed to get image", found.error());
    if (!*found) return FailWrap("failed to get image", Error(kNoRows));
    return std::move(**found);
  });
}

// An id that matches no row still succeeds. An imported image's content hash is not touched by
// this statement, but HashRecorded joins to the image rows, so a hash whose image is gone no
// longer counts as known.
Result<> Database::DeleteGeneratedImage(std::int64_t id) {
  return withConn([&](SQLite::Database& db) -> Result<> {
    auto r = sql::Exec(db, sql::Q("DELETE FROM {} WHERE id = ?", kGeneratedImagesTable), id);
    if (!r) return FailWrap("failed to delete generated image record", r.error());
    return {};
  });
}

Result<std::vector<GeneratedImage>> Database::GetImagesForHistoryID(std::int64_t historyID) {
  return withConn([&](SQLite::Database& db) -> Result<std::vector<GeneratedImage>> {
    // The statement lives on the heap because it must outlast this lambda: the loop below steps it
    // under a separate Try for each row.
    auto q = sql::Try([&] {
      auto s = std::make_unique<SQLite::Statement>(
          db, fmt::format("SELECT {} FROM {} WHERE prompt_history_id = ? "
                          "ORDER BY created_at DESC, id DESC",
                          kImageColumns, kGeneratedImagesTable));
      s->bind(1, historyID);
      return s;
    });
    if (!q) return FailWrap("failed to get images for history", q.error());
    std::vector<GeneratedImage> images;
    // SQLite starts running the query at the first step, so a failure there is reported as the
    // query's and a later one as a row's. Three rows take four steps, the last of which finds the
    // end.
    for (bool first = true;; first = false) {
      auto more = sql::Try([&] { return (*q)->executeStep(); });
      if (!more)
        return FailWrap(first ? "failed to get images for history" : "failed to scan image",
                        more.error());
      if (!*more) break;
      auto row = sql::Try([&] { return ReadImage(**q); });
      if (!row) return FailWrap("failed to scan image", row.error());
      images.push_back(std::move(*row));
    }
    return images;
  });
}

Result<std::int64_t> Database::CountAllImages() {
  return withConn([&](SQLite::Database& db) -> Result<std::int64_t> {
    auto n = sql::Try([&] {
      SQLite::Statement q(db, sql::Q("SELECT COUNT(*) FROM {}", kGeneratedImagesTable));
      // An aggregate without GROUP BY yields exactly one row, even for an empty table, so the
      // step's result needs no check.
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    if (!n) return FailWrap("failed to count images", n.error());
    return *n;
  });
}

Result<Statistics> Database::GetAllTimeStatistics() {
  return withConn([&](SQLite::Database& db) {
    return sql::Try([&] {
      // SUM over no rows is NULL, which COALESCE turns into 0. Two images of 1200 and 800 ms give
      // {2, 2000}.
      SQLite::Statement q(db, sql::Q("SELECT COALESCE(COUNT(*), 0), COALESCE(SUM(generation_time_ms), 0) "
                                     "FROM {}",
                                     kGeneratedImagesTable));
      q.executeStep();
      return Statistics{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()};
    });
  });
}

}  // namespace brishka::database

/*
 * Moves the prompt history out of the database and back in, as JSON text, as a JSON file or inside
 * a ZIP archive with the images. The variants build on one another: a file import reads text, the
 * text import decodes entries, and the entry import stores them under the lock, while the file
 * export writes what the text export answers. The archive commands first gather image paths and
 * text members and then write them in one go.
 */
#include "app/exchange_commands.h"

#include <fmt/format.h>

#include <filesystem>

#include "app/no_database.h"
#include "apperrors/app_error.h"
#include "config/image_folder.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/try.h"
#include "database/database.h"
#include "exchange/archive.h"
#include "exchange/history_json.h"
#include "shell/registry.h"
#include "shell/runtime.h"

namespace brishka::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoPath = "no path provided";

}  // namespace

void ExchangeCommands::Start(std::shared_ptr<database::Database> db,
                             std::shared_ptr<const config::ImageFolder> imageFolder,
                             shell::Runtime& runtime) {
  db_ = std::move(db);
  imageFolder_ = std::move(imageFolder);
  runtime_ = &runtime;
}

Result<std::string> ExchangeCommands::ExportHistoryAsJSON() {
  // The local copy of the shared pointer keeps the database alive until this call ends.
  auto db = db_;
  if (!db) return NoDatabase();
  BRK_TRY_ASSIGN(auto list, db->GetPromptHistory());
  return exchange::EncodeExport(list);
}

Result<> ExchangeCommands::ExportHistoryToFile(const std::string& path) {
  if (path.empty()) return Fail(kNoPath);
  BRK_TRY_ASSIGN(auto text, ExportHistoryAsJSON());
  // Written under a temporary name and renamed: a failed write never leaves half a file.
  return core::WriteFileAtomic(path, text, 0644);
}

Result<std::string> ExchangeCommands::ImportHistoryFromJSON(const std::string& text) {
  // Decoding is finished before anything is stored, so text that cannot be decoded leaves the
  // history as it was.
  BRK_TRY_ASSIGN(auto entries, exchange::DecodeImport(text));
  return ImportHistory(entries);
}

Result<std::string> ExchangeCommands::ImportHistoryFromFile(const std::string& path) {
  if (path.empty()) return Fail(kNoPath);
  BRK_TRY_ASSIGN(auto text, core::ReadFile(path));
  return ImportHistoryFromJSON(text);
}

Result<std::string> ExchangeCommands::ImportHistory(
    const std::vector<database::PromptHistoryEntry>& entries) {
  auto db = db_;
  if (!db) return Fail(apperrors::DatabaseNotInitialized());
  // Taken here, where all three import commands meet, and only after reading and decoding, so a
  // slow file does not hold up another import.
  core::MutexLock lock(importMu_);
  return exchange::ImportEntries(*db, entries);
}

Result<std::string> ExchangeCommands::OpenHistorySaveFileDialog(const std::string& default_name) {
  // The runtime is null until Start has run.
  if (!runtime_) return Fail("no window to show a dialog in");
  shell::DialogOptions options;
  options.title = "Export History";
  options.default_filename = default_name;
  options.filters = {{"JSON (*.json)", "*.json"}, {"All Files (*.*)", "*.*"}};
  return runtime_->SaveFileDialog(options);
}

Result<std::string> ExchangeCommands::OpenJsonFileDialog() {
  if (!runtime_) return Fail("no window to show a dialog in");
  shell::DialogOptions options;
  options.title = "Import History";
  options.filters = {{"JSON (*.json)", "*.json"}};
  return runtime_->OpenFileDialog(options);
}

Result<std::string> ExchangeCommands::GenerateHistoryZip() {
  BRK_TRY_ASSIGN(auto home, core::HomeDir());
  auto files = exchange::ListImageFiles(imageFolder_->Path());
  // The archive is a backup: its history holds every entry, where the JSON export keeps
  // to the 100 most recent.
  Result<std::string> text = NoDatabase();
  // The text starts as the no-database error and becomes either the encoded history or the error
  // of the query or the encoding. Any such error is dropped by value_or below, and the archive is
  // still written.
  if (auto db = db_) {
    auto all = db->GetAllPromptHistory();
    text = all ? exchange::EncodeExport(*all) : Result<std::string>(Fail(all.error()));
  }
  // Without the history the images are still worth having.
  std::vector<std::pair<std::string, std::string>> texts = {{"history.json", text.value_or("")}};
  // The name is fixed, so a new backup takes the place of the previous one.
  fs::path target = home / "brishka_history_backup.zip";
  BRK_TRY(exchange::WriteArchive(target, files, texts));
  return target.string();
}

Result<std::string> ExchangeCommands::GenerateHistoryItemZip(std::int64_t id) {
  BRK_TRY_ASSIGN(auto home, core::HomeDir());
  auto db = db_;
  if (!db) return NoDatabase();
  BRK_TRY_ASSIGN(auto images, db->GetImagesForHistoryID(id));
  // This looks at the database rows, not at the files: an entry whose recorded images are gone
  // from the disk still passes.
  if (images.empty()) return Fail("no images found for this history item");

  const std::string dir = imageFolder_->Path();
  std::vector<exchange::ArchiveFile> files;
  for (const auto& image : images) {
    // A stored name that points outside the image folder is skipped like a missing file.
    auto path = core::ResolveInFolder(dir, image.Filename);
    if (!path) continue;
    // The archive member gets the bare file name, so "512x512/kept.png" is stored as "kept.png".
    files.push_back({path->full.filename().string(), path->full});
  }
  std::vector<std::pair<std::string, std::string>> texts;
  // The metadata is optional: if the lookup or the encoding fails, metadata.json is left out and
  // the images are still packed.
  if (auto entry = db->GetPromptHistoryByID(id)) {
    if (auto meta = exchange::EncodeEntry(*entry)) texts.emplace_back("metadata.json", *meta);
  }
  // The id keeps archives of different entries apart: id 12 gives history_12.zip.
  fs::path target = home / fmt::format("history_{}.zip", id);
  BRK_TRY(exchange::WriteArchive(target, files, texts));
  return target.string();
}

// Registers each command under its method's name. The lambdas hold a plain pointer to this object,
// so it must live as long as the registry may call them.
void ExchangeCommands::Bind(shell::Registry& r) {
  r.Add("ExportHistoryAsJSON", [this] { return ExportHistoryAsJSON(); });
  r.Add("ExportHistoryToFile",
        [this](const std::string& path) { return ExportHistoryToFile(path); });
  r.Add("ImportHistoryFromJSON",
        [this](const std::string& text) { return ImportHistoryFromJSON(text); });
  r.Add("ImportHistoryFromFile",
        [this](const std::string& path) { return ImportHistoryFromFile(path); });
  r.Add("ImportHistory", [this](const std::vector<database::PromptHistoryEntry>& entries) {
    return ImportHistory(entries);
  });
  r.Add("OpenHistorySaveFileDialog",
        [this](const std::string& name) { return OpenHistorySaveFileDialog(name); });
  r.Add("OpenJsonFileDialog", [this] { return OpenJsonFileDialog(); });
  r.Add("GenerateHistoryZip", [this] { return GenerateHistoryZip(); });
  r.Add("GenerateHistoryItemZip", [this](std::int64_t id) { return GenerateHistoryItemZip(id); });
}

}  // namespace brishka::app

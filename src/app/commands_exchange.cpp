// History exchange: the export file, its import, the native dialogs the page opens for
// them, and the two ZIP archives written to the home folder.
//
// Imports are serialised by importMu_. The generation service owns the lock imports are
// meant to run under; until it is wired in here, importMu_ keeps two imports from
// interleaving their lookups and inserts (which would add an entry twice).
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "app/image_paths.h"
#include "config/image_dir.h"
#include "core/files.h"
#include "core/paths.h"
#include "exchange/archive.h"
#include "exchange/history_json.h"

namespace brishka::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoDatabase = "database not initialized";
constexpr const char* kNoPath = "no path provided";

}  // namespace

Result<std::string> App::ExportHistoryAsJSON() {
  auto db = db_;
  if (!db) return Fail(kNoDatabase);
  auto list = db->GetPromptHistory();
  if (!list) return Fail(list.error());
  return exchange::EncodeExport(*list);
}

Result<> App::ExportHistoryToFile(const std::string& path) {
  if (path.empty()) return Fail(kNoPath);
  auto text = ExportHistoryAsJSON();
  if (!text) return Fail(text.error());
  // Written under a temporary name and renamed: a failed write never leaves half a file.
  return core::WriteFileAtomic(path, *text, 0644);
}

Result<std::string> App::ImportHistoryFromJSON(const std::string& text) {
  auto entries = exchange::DecodeImport(text);
  if (!entries) return Fail(entries.error());
  return ImportHistory(*entries);
}

Result<std::string> App::ImportHistoryFromFile(const std::string& path) {
  if (path.empty()) return Fail(kNoPath);
  auto text = core::ReadFile(path);
  if (!text) return Fail(text.error());
  return ImportHistoryFromJSON(*text);
}

Result<std::string> App::ImportHistory(const std::vector<database::PromptHistoryEntry>& entries) {
  auto db = db_;
  if (!db) return Fail(apperrors::DatabaseNotInitialized());
  std::lock_guard lock(importMu_);
  return exchange::ImportEntries(*db, entries);
}

Result<std::string> App::OpenHistorySaveFileDialog(const std::string& default_name) {
  if (!runtime_) return Fail("no window to show a dialog in");
  shell::DialogOptions options;
  options.title = "Export History";
  options.default_filename = default_name;
  options.filters = {{"JSON (*.json)", "*.json"}, {"All Files (*.*)", "*.*"}};
  return runtime_->SaveFileDialog(options);
}

Result<std::string> App::OpenJsonFileDialog() {
  if (!runtime_) return Fail("no window to show a dialog in");
  shell::DialogOptions options;
  options.title = "Import History";
  options.filters = {{"JSON (*.json)", "*.json"}};
  return runtime_->OpenFileDialog(options);
}

Result<std::string> App::GenerateHistoryZip() {
  auto home = core::HomeDir();
  if (!home) return Fail(home.error());
  auto files = exchange::ListImageFiles(config::ImageDir());
  // The archive is a backup: its history holds every entry, where the JSON export keeps
  // to the 100 most recent.
  Result<std::string> text = Fail(kNoDatabase);
  if (auto db = db_) {
    auto all = db->GetAllPromptHistory();
    text = all ? exchange::EncodeExport(*all) : Result<std::string>(Fail(all.error()));
  }
  // Without the history the images are still worth having.
  std::vector<std::pair<std::string, std::string>> texts = {{"history.json", text.value_or("")}};
  fs::path target = *home / "brishka_history_backup.zip";
  BRK_TRY(exchange::WriteArchive(target, files, texts));
  return target.string();
}

Result<std::string> App::GenerateHistoryItemZip(std::int64_t id) {
  auto home = core::HomeDir();
  if (!home) return Fail(home.error());
  auto db = db_;
  if (!db) return Fail(kNoDatabase);
  auto images = db->GetImagesForHistoryID(id);
  if (!images) return Fail(images.error());
  if (images->empty()) return Fail("no images found for this history item");

  const std::string dir = config::ImageDir();
  std::vector<exchange::ArchiveFile> files;
  for (const auto& image : *images) {
    // A stored name that points outside the image folder is skipped like a missing file.
    auto path = ImageFileInside(dir, image.Filename);
    if (!path) continue;
    files.push_back({path->filename().string(), *path});
  }
  std::vector<std::pair<std::string, std::string>> texts;
  if (auto entry = db->GetPromptHistoryByID(id)) {
    if (auto meta = exchange::EncodeEntry(*entry)) texts.emplace_back("metadata.json", *meta);
  }
  fs::path target = *home / fmt::format("history_{}.zip", id);
  BRK_TRY(exchange::WriteArchive(target, files, texts));
  return target.string();
}

void App::bindExchange(shell::Registry& r) {
  r.Add("ExportHistoryAsJSON", [this] { return ExportHistoryAsJSON(); });
  r.Add("ExportHistoryToFile", [this](const std::string& path) { return ExportHistoryToFile(path); });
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

// Shared by this component's tests: a database file in a fresh HOME, and a second,
// raw connection for what no operation does (back-dating rows, reading the schema).
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "database/database.h"
#include "support/temp_home.h"

namespace brishka::database::testing {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = home_.path() / "test.db";
    ::testing::internal::CaptureStdout();  // keep the schema lines out of the test log
    auto opened = Database::Open({.file = file_});
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
  }

  // A separate connection on the same file (WAL lets both work side by side).
  SQLite::Database Raw() {
    SQLite::Database raw(file_.string(), SQLite::OPEN_READWRITE);
    raw.setBusyTimeout(5000);
    return raw;
  }

  // Sets one row's time column, e.g. SetTime("generated_images", "created_at", 3, "2024-01-01 10:00:00").
  void SetTime(const char* table, const char* column, std::int64_t id, const std::string& time) {
    auto raw = Raw();
    SQLite::Statement q(raw, std::string("UPDATE ") + table + " SET " + column + " = ? WHERE id = ?");
    q.bind(1, time);
    q.bind(2, static_cast<int64_t>(id));
    q.exec();
  }

  std::int64_t AddEntry(const std::string& prompt, std::vector<std::string> tags = {}) {
    CreateHistoryParams p;
    p.Prompt = prompt;
    p.Model = "m";
    p.Tags = std::move(tags);
    auto id = db_->AddPromptToHistory(p);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or(0);
  }

  std::int64_t AddImage(std::int64_t history, const std::string& file, const std::string& blurhash = "") {
    CreateImageParams p;
    p.HistoryID = history;
    p.Filename = file;
    p.BlurHash = blurhash;
    p.Width = 64;
    p.Height = 32;
    auto id = db_->CreateGeneratedImage(p);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or(0);
  }

  brishka::testing::TempHome home_;
  std::filesystem::path file_;
  std::unique_ptr<Database> db_;
};

}  // namespace brishka::database::testing

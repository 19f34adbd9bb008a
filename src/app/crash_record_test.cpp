#include "app/crash_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/files.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

TEST(CrashRecordTest, WritesOneLineWithLocalTimeAndReplacesOlderRecords) {
  testing::TempHome home;
  ArmCrashRecord();  // resolves the record's path from HOME
  WriteCrashRecord("first");
  WriteCrashRecord("index out of range [3] with length 2");
  auto text = core::ReadFile(home.path() / ".brishka" / "crash.log");
  ASSERT_TRUE(text);
  // "PANIC at 2026-12-15T03:04:05+01:00: ..." (or "Z" in UTC).
  static const std::regex kLine(
      R"(PANIC at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d): index out of range \[3\] with length 2\n)");
  EXPECT_TRUE(std::regex_match(*text, kLine)) << *text;
  struct stat st{};
  ASSERT_EQ(stat((home.path() / ".brishka" / "crash.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace brishka::app

/*
 * Checks the crash record in a temporary home: its form, its replacement of older records, its
 * permissions, and the exit codes of a wrapped program body. Each test makes its own home before
 * arming, because the path is resolved at that moment and then kept in process-wide buffers.
 */
#include "app/crash_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>


#include "core/files.h"
#include "core/timefmt.h"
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
  // "PANIC at 2026-12-15T03:04:05+01:00: ..." (or "Z" in UTC), one line, whole seconds.
  const std::string prefix = "PANIC at ", suffix = ": index out of range [3] with length 2\n";
  ASSERT_TRUE(text->starts_with(prefix) && text->ends_with(suffix)) << *text;
  // What lies between prefix and suffix must be the timestamp alone. Had the first record been
  // kept, its text would sit here too and the parse would fail.
  std::string stamp = text->substr(prefix.size(), text->size() - prefix.size() - suffix.size());
  EXPECT_TRUE(core::ParseRFC3339(stamp).has_value()) << stamp;
  EXPECT_EQ(stamp.find('.'), std::string::npos) << stamp;
  struct stat st{};
  ASSERT_EQ(stat((home.path() / ".brishka" / "crash.log").c_str(), &st), 0);
  // The mask drops the file-type bits. The expected 0644 holds under a umask such as 022, which
  // takes away no bit of it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(CrashRecordTest, AFailureThatEscapesTheProgramEndsItWithACode) {
  testing::TempHome home;
  ArmCrashRecord();
  const auto file = home.path() / ".brishka" / "crash.log";
  EXPECT_EQ(RunRecordingCrashes([] { return 0; }), 0);
  EXPECT_EQ(RunRecordingCrashes([] { return 3; }), 3);
  EXPECT_FALSE(std::filesystem::exists(file)) << "no record without a crash";

  EXPECT_EQ(RunRecordingCrashes([]() -> int { throw std::runtime_error("broken"); }), 1);
  EXPECT_TRUE(core::ReadFile(file)->ends_with(": broken\n"));
  // An int is not a std::exception, so it reaches the catch-all branch, which has no text to
  // quote.
  EXPECT_EQ(RunRecordingCrashes([]() -> int { throw 42; }), 1);
  EXPECT_TRUE(core::ReadFile(file)->ends_with(": unknown exception\n"));
}

}  // namespace
}  // namespace brishka::app

// The run log: lines appended whole, the size kept in bounds by one rotated
// copy, and a log that cannot be written never stopping the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/run_log.h"
#include "common/temp_dir.h"
#include "platform/file.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RunLog, AppendsAndRotatesOnceFull) {
  testing_support::TempDir dir;
  const std::string log = dir.file("rebuild.log");
  const std::string line(100, 'x');
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(app::appendToRunLog(log, std::to_string(i) + line + "\n", 1000));
  // Nine lines of 102 bytes fit in 1000; the tenth started a new file.
  EXPECT_EQ(readFile(log), "9" + line + "\n");
  const std::string rotated = readFile(log + ".1");
  EXPECT_EQ(rotated.size(), 9u * 102u);
  EXPECT_EQ(rotated.substr(0, 102), "0" + line + "\n");

  // The next rotation replaces the older copy.
  for (int i = 10; i < 19; ++i) ASSERT_TRUE(app::appendToRunLog(log, std::to_string(i % 10) + line + "\n", 1000));
  EXPECT_EQ(readFile(log + ".1").substr(0, 102), "9" + line + "\n");
}

TEST(RunLog, ALogThatCannotBeWrittenIsLeftAlone) {
  testing_support::TempDir dir;
  EXPECT_FALSE(app::appendToRunLog(dir.file("no-such-folder/rebuild.log"), "line\n"));

  const std::string log = dir.write("rebuild.log", "earlier\n");
  {
    // Another run appending at this moment, for longer than a run waits.
    auto holder = platform::File::open(log, platform::OpenMode::Exclusive);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(app::appendToRunLog(log, "line\n"));
  }
  EXPECT_EQ(readFile(log), "earlier\n");
  EXPECT_TRUE(app::appendToRunLog(log, "line\n"));
  EXPECT_EQ(readFile(log), "earlier\nline\n");
}

TEST(RunLog, EndLineSaysWhatTheRunDid) {
  const platform::LocalDateTime at{2026, 12, 18, 9, 5, 7, 0};
  const std::string head = "2026-12-18 09:05:07 exit ";
  struct Case {
    app::RunRecord run;
    std::string expected;
  } cases[] = {
      {{.kind = "full rebuild from 2024-01-01", .rebuilt = true, .operations = 400, .rowsAdded = 9000,
        .seconds = 3.2, .exitCode = 1},
       "1 after 3.2 s: full rebuild from 2024-01-01, 400 operations posted, 9000 ledger rows added"},
      {{.kind = "full rebuild from 2024-01-01", .rebuilt = true, .repaired = true, .exitCode = 1},
       "1 after 0.0 s: repair of an interrupted run, full rebuild from 2024-01-01, 0 operations posted, "
       "0 ledger rows added"},
      {{.kind = "incremental rebuild from 2024-03-01", .rebuilt = true, .exitCode = 2,
        .error = "open /b/main.cdx: damaged"},
       "2 after 0.0 s: incremental rebuild from 2024-03-01; error: open /b/main.cdx: damaged"},
      {{.exitCode = 2, .error = "open /b/plan_sch.dbf: missing"},
       "2 after 0.0 s: no rebuild; error: open /b/plan_sch.dbf: missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::runEndLine(c.run, at), head + c.expected + "\n");
}

}  // namespace

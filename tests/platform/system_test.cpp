#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/paths.h"

TEST(Paths, TempDirectoryIsAnExistingDirectoryEndingWithItsSeparator) {
  const std::string tmp = platform::tempDirectory();
  ASSERT_FALSE(tmp.empty());
  EXPECT_EQ(tmp.back(), platform::fs::kSeparator);
  EXPECT_TRUE(platform::fs::isDirectory(tmp));
}

TEST(Paths, ProgramPathNamesThisTestProgram) {
  const std::string self = platform::programPath();
  ASSERT_FALSE(self.empty());
  const std::string name = self.substr(self.find_last_of("\\/") + 1);
  EXPECT_EQ(name.rfind("platform_tests", 0), 0u) << self;
#ifdef _WIN32
  EXPECT_EQ(self[1], ':') << "a full path: " << self;
#else
  EXPECT_EQ(self[0], '/') << "a full path: " << self;
#endif
  EXPECT_TRUE(platform::fs::exists(self));
}

TEST(Clock, LocalNowAgreesWithTheCLibrary) {
  // Read the C library's clock before and after; unless midnight passed in
  // between, localNow's date and time lie between the two readings.
  const std::time_t before = std::time(nullptr);
  const platform::LocalDateTime now = platform::localNow();
  const std::time_t after = std::time(nullptr);
  const std::tm a = *std::localtime(&before);
  const std::tm b = *std::localtime(&after);
  if (a.tm_mday != b.tm_mday) GTEST_SKIP() << "midnight passed during the test";
  EXPECT_EQ(now.year, a.tm_year + 1900);
  EXPECT_EQ(now.month, a.tm_mon + 1);
  EXPECT_EQ(now.day, a.tm_mday);
  const int secs = now.hour * 3600 + now.minute * 60 + now.second;
  EXPECT_GE(secs, a.tm_hour * 3600 + a.tm_min * 60 + a.tm_sec);
  // std::time may read a coarse clock that trails the precise one by a
  // tick: across a second boundary localNow can be one second ahead of it.
  EXPECT_LE(secs, b.tm_hour * 3600 + b.tm_min * 60 + b.tm_sec + 1);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
  EXPECT_DOUBLE_EQ(now.secondsSinceMidnight(), secs + now.millisecond / 1000.0);
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/run_program.h"
#include "common/wine.h"

namespace {

const std::string kExitHelper = std::string(TEST_HELPERS_DIR) + "/" + EXIT_HELPER_NAME;

TEST(Harness, ExitCodesReachTheParentWhole) {
  for (int code : {0, 1, 255, 300, 301}) {
    SCOPED_TRACE(code);
#ifdef _WIN32
    // Windows keeps the whole 32-bit code; the program's 300 and 301 depend on it.
    const int expected = code;
#else
    const int expected = code & 0xFF;
#endif
    EXPECT_EQ(testing_support::runProgram(kExitHelper, {std::to_string(code)}), expected);
  }
}

TEST(Harness, CrashIsNotSuccess) {
  EXPECT_NE(testing_support::runProgram(kExitHelper, {"crash"}), 0);
}

TEST(Harness, MissingProgramThrows) {
  EXPECT_THROW(testing_support::runProgram(std::string(TEST_HELPERS_DIR) + "/no-such-program"),
               std::runtime_error);
}

TEST(Harness, ArgumentsArriveUnchanged) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX hands arguments to a program as they are; only Windows joins them into one quoted line";
#else
  // The helper's exit code is atoi of its argument: quoting that lost or
  // split the argument would give 0.
  EXPECT_EQ(testing_support::runProgram(kExitHelper, {"42 \"quoted\" tail\\"}), 42);
  EXPECT_EQ(testing_support::quoteWindowsArgument(R"(a\b c")"), R"("a\b c\"")");
  EXPECT_EQ(testing_support::quoteWindowsArgument(R"(dir\ )"), R"("dir\ ")");
  EXPECT_EQ(testing_support::quoteWindowsArgument(R"(x y\)"), R"("x y\\")");
  EXPECT_EQ(testing_support::quoteWindowsArgument(""), R"("")");
#endif
}

TEST(Harness, CodePagesFollowTheRunsLocale) {
#ifndef _WIN32
  GTEST_SKIP() << "a process's ANSI and OEM code pages exist only on Windows";
#else
  // The Windows leg runs the suites once under Wine's default locale and once
  // under a Russian one; without this the second run could silently repeat the
  // first (Wine falls back to 1252/437 when the Unix locale does not exist).
  if (!testing_support::runningUnderWine()) GTEST_SKIP() << "code pages follow the Unix locale only under Wine";
  const char* lc = std::getenv("LC_ALL");
  const std::string locale = lc != nullptr ? lc : "";
  if (locale.rfind("ru_RU", 0) == 0) {
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(GetOEMCP(), 866u);
  } else if (locale == "C" || locale == "C.UTF-8" || locale == "POSIX") {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
  } else {
    GTEST_SKIP() << "no expected code pages for LC_ALL='" << locale << "'";
  }
#endif
}

}  // namespace

// The program as a process: exit codes, the full-rebuild argument, and one
// line on standard error when the table engine stops the run.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/file_copy.h"
#include "common/run_program.h"
#include "common/scoped_env.h"
#include "ledger_bank.h"
#include "xbase/core/codepage.h"

namespace ledger_test {
namespace {

using testing_support::runProgram;

#ifdef _WIN32
constexpr int kNoDirectory = 300, kNoPeriodStart = 301;
#else
// A POSIX parent sees only the low eight bits of an exit code, so 300 arrives as 44 and 301 as 45;
// Windows passes both whole.
constexpr int kNoDirectory = 300 % 256, kNoPeriodStart = 301 % 256;
#endif
constexpr int kEngineError = 2;

// Sets, or with no value removes, an environment variable of this process.
void setEnvironment(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value makes _putenv_s remove the variable, so on Windows no value and an empty value
  // have the same effect.
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
#endif
}

// Points the temp folder of the programs started meanwhile at `dir`.
class TempFolderForChildren {
 public:
  // Programs started later inherit this process's environment, so the change has to be in place
  // before the run and last until it ends.
  explicit TempFolderForChildren(const std::filesystem::path& dir) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      // The old value is copied before the variable is set, because setting it may invalidate the
      // pointer getenv returned. No value records that the variable was unset, which is not the
      // same as empty.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      setEnvironment(name, dir.string());
    }
  }
  ~TempFolderForChildren() {
    // saved_ was filled in the order of kNames, so one index pairs each name with its old value; a
    // variable that was unset before is removed again.
    for (size_t i = 0; i < std::size(kNames); ++i) setEnvironment(kNames[i], saved_[i]);
  }
  TempFolderForChildren(const TempFolderForChildren&) = delete;
  TempFolderForChildren& operator=(const TempFolderForChildren&) = delete;

 private:
  static constexpr const char* kNames[] = {"TMPDIR", "TMP", "TEMP"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(Program, ExitCodes) {
  EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM), kNoDirectory);

  LedgerBank noPeriodStart;
  // A settings table of the same layout without rows, so without CURR_BEG.
  for (const char* ext : {".dbf", ".cdx"}) {
    // The table and its index are replaced together, so that the index still belongs to the table
    // beside it.
    testing_support::copyWritable(noPeriodStart.at(std::string("ini/ini_cash") + ext),
                                  noPeriodStart.at(std::string("ini/global_v") + ext));
  }
  // Taken before the run, which asks for a full rebuild, so a refusal that came only after the
  // ledger had changed length would show.
  const auto ledgerSize = std::filesystem::file_size(noPeriodStart.at("mledger.dbf"));
  EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {noPeriodStart.dir(), "1"}), kNoPeriodStart);
  EXPECT_EQ(std::filesystem::file_size(noPeriodStart.at("mledger.dbf")), ledgerSize) << "the ledger was touched";

  LedgerBank bank;
  // Exit code 1 is the ordinary outcome here: runs that rebuild and runs that find nothing to do
  // both end with it.
  EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {bank.dir(), "0"}), 1);
  std::filesystem::remove(bank.at("mledgerka.cdx"));
  // The run stops after making its work table: it must not leave it behind.
  const std::filesystem::path tempDir = std::filesystem::path(bank.dir()) / "run-temp";
  // It starts empty, so anything found in it after the run was left by the program, and it goes
  // away with the databank copy.
  std::filesystem::create_directory(tempDir);
  {
    TempFolderForChildren redirect(tempDir);
    EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {bank.dir(), "full"}), kEngineError);
  }
  // The streamed message is evaluated only when the check fails, and then the folder has at least
  // one entry for the iterator to name; dereferencing it for an empty folder would be invalid.
  EXPECT_TRUE(std::filesystem::is_empty(tempDir)) << std::filesystem::directory_iterator(tempDir)->path();
}

#ifndef _WIN32
// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the program through the shell with both outputs in files. The files
// are named for this test process: ctest runs the tests of this program in
// several processes at once, and shared names let one test read or remove
// another's output.
int runCaptured(const std::string& args, std::string& out, std::string& err) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string own = std::to_string(::getpid());
  const auto outFile = dir / ("ledger_program_out_" + own + ".txt");
  const auto errFile = dir / ("ledger_program_err_" + own + ".txt");
  // The arguments go into the command as given, so callers put their own single quotes around each
  // one; '   ' then reaches the program as one argument of three blanks.
  const std::string cmd = std::string("'") + LEDGER_REBUILD_PROGRAM + "' " + args + " >'" + outFile.string() +
                          "' 2>'" + errFile.string() + "'";
  const int status = std::system(cmd.c_str());
  out = readFile(outFile);
  err = readFile(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  // system returns a wait status, from which an exit code can be taken only after a normal exit.
  // Otherwise -1 is returned, which equals no exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST(Program, BlankSecondArgumentIsNoFullRequestAndOutputStaysInTheConsolePage) {
#ifdef _WIN32
  GTEST_SKIP() << "captures the program's output through a POSIX shell's redirection";
#else
  LedgerBank bank;
  std::string out, err;
  ASSERT_EQ(runCaptured("'" + bank.dir() + "'", out, err), 1);
  const std::string start = OEM("Начало расчета банка данных с 01/01/24").str();
  EXPECT_NE(out.find("\r\n" + start), std::string::npos) << "an empty ledger is rebuilt; 866 bytes when redirected";
  EXPECT_EQ(err, "");

  // Depends on the run before it, which filled the ledger; on an empty ledger this run would
  // rebuild whatever its second argument was.
  ASSERT_EQ(runCaptured("'" + bank.dir() + "' '   '", out, err), 1);
  EXPECT_EQ(out, "") << "ledger not empty, marker empty: nothing to do";
#endif
}

TEST(Program, EngineErrorIsOneLineNamingTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "captures the program's output through a POSIX shell's redirection";
#else
  LedgerBank bank;
  std::filesystem::remove(bank.at("main.dbf"));
  std::string out, err;
  EXPECT_EQ(runCaptured("'" + bank.dir() + "' 1", out, err), kEngineError);
  EXPECT_NE(err.find("main.dbf"), std::string::npos) << err;
  // The next check needs this: for empty text size() - 1 wraps around to npos, which is also what
  // find returns, and the two would compare equal.
  ASSERT_FALSE(err.empty());
  // The first line break must be the last character, which means exactly one line, properly ended.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  // The run stopped before its end: the marker still asks for the work.
  EXPECT_EQ(out.find(OEM("Окончание").str()), std::string::npos);
#endif
}

TEST(Program, HelpVersionAndAMissingDirectory) {
  EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {"--help"}), 0);
  EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {"--version"}), 0);
  LedgerBank bank;
  // Ends with a separator, so that the run fails on the absent directory and not on the form of
  // the argument.
  const std::string missing = bank.dir() + "no-such-bank/";
  EXPECT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {missing}), kEngineError);
#ifndef _WIN32
  std::string out, err;
  ASSERT_EQ(runCaptured("--help", out, err), 0);
  // rfind with position 0 can match only at the start of the text, so this checks a prefix.
  EXPECT_EQ(out.rfind("Usage: ledger-rebuild DIR [FULL]\n", 0), 0u) << out;
  ASSERT_EQ(runCaptured("--version", out, err), 0);
  EXPECT_EQ(out.rfind("ledger-rebuild 1.", 0), 0u) << out;
  ASSERT_EQ(runCaptured("'" + missing + "'", out, err), kEngineError);
  EXPECT_EQ(err, "ledger-rebuild: open databank " + missing + ": no such directory\n");
  // Without its final separator the argument loses its last character.
  const std::string unterminated = bank.dir().substr(0, bank.dir().size() - 1);
  ASSERT_EQ(runCaptured("'" + unterminated + "'", out, err), kEngineError);
  EXPECT_NE(err.find("end the directory with its separator, as in " + unterminated + "/"), std::string::npos) << err;
#endif
}

TEST(Program, IoStatsOnStandardErrorWhenAsked) {
#ifdef _WIN32
  GTEST_SKIP() << "captures the program's output through a POSIX shell's redirection";
#else
  LedgerBank bank;
  std::string out, err;
  {
    // The shell and the program it starts inherit the variable; it is gone after this block, so
    // the second run below shows the default.
    testing_support::ScopedEnv stats("LEDGER_REBUILD_IO_STATS", "1");
    ASSERT_EQ(runCaptured("'" + bank.dir() + "' 1", out, err), 1);
  }
  EXPECT_EQ(err.rfind("io dbf: opens ", 0), 0u) << err;
  EXPECT_NE(err.find("\nio cdx: opens "), std::string::npos) << err;
  EXPECT_NE(err.find("writes "), std::string::npos) << err;
  ASSERT_EQ(runCaptured("'" + bank.dir() + "' 1", out, err), 1);
  EXPECT_EQ(err, "") << "not asked for";
#endif
}

// ini/rebuild.log gets a start line and an outcome line from every run.
TEST(Program, EachRunIsInTheLog) {
  LedgerBank bank;
  const std::filesystem::path log = bank.at("ini/rebuild.log");
  auto lines = [&] {
    std::ifstream in(log, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  auto has = [](const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; };

  ASSERT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {bank.dir(), "1"}), 1);
  ASSERT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {bank.dir()}), 1);
  // Removed only after two good runs, so that just the third one fails.
  std::filesystem::remove(bank.at("main.dbf"));
  ASSERT_EQ(runProgram(LEDGER_REBUILD_PROGRAM, {bank.dir(), "1"}), kEngineError);

  const std::vector<std::string> got = lines();
  // Three runs of two lines each: 0 and 1 for the full rebuild, 2 and 3 for the run with nothing
  // left to do, 4 and 5 for the one that failed. The count is asserted because the checks below
  // index into the list.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(has(got[0], " start: " + bank.dir() + " (full rebuild requested), version 1.")) << got[0];
  EXPECT_TRUE(has(got[1], " exit 1 after ")) << got[1];
  EXPECT_TRUE(has(got[1], ": full rebuild from 2024-01-01, ")) << got[1];
  EXPECT_TRUE(has(got[1], " operations posted, ") && has(got[1], " ledger rows added")) << got[1];
  EXPECT_TRUE(has(got[3], " exit 1 after ") && has(got[3], ": no rebuild needed")) << got[3];
  EXPECT_TRUE(has(got[5], " exit 2 after ") && has(got[5], "; error: ") && has(got[5], "main.dbf")) << got[5];
}

}  // namespace
}  // namespace ledger_test

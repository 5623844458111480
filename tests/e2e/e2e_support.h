#pragma once
// What the end-to-end tests share: temporary databanks, running the rebuild
// program with its console output captured, and the index check of every
// table of a databank.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/captured_run.h"
#include "gen/bank_generator.h"

namespace e2e {

// A fresh directory under the temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(const std::string& name) const;  // a subdirectory path (not created)

 private:
  std::string path_;
};

// Copies a directory tree; the copies are writable.
void copyTree(const std::string& from, const std::string& to);

using RunResult = testing_support::CapturedRun;

// The rebuild program built with the tests; empty when it is not built.
std::string rebuildProgram();
// dbftool, built with the tests.
std::string dbftoolProgram();
// Runs it with the arguments, in `workDir` (the temp dir when empty).
RunResult runRebuild(const std::vector<std::string>& args);
// The same, killing a run that is still going after `limit`: a run that
// would never end then fails its test instead of hanging the suite.
RunResult runRebuild(const std::vector<std::string>& args, std::chrono::seconds limit);
// An exit code as this platform lets a parent see it: whole on Windows, its
// low byte on POSIX (300 arrives as 44).
int seenExitCode(int code);
// The databank directory as the program takes it: with its final separator.
std::string bankArg(const std::string& dir);
// The helper program that holds tables open as the accounting application
// does (holder/holder.cpp), for testing_support::ChildProcess.
std::string tableHolderProgram();
// The helper that reads the ledger shared in passes as the application's
// reports do and says what it saw (reader/reader.cpp).
std::string ledgerReaderProgram();

// Problems with the indexes of every table in dir and dir/ini: the
// structural check of each index file, and each tag holding exactly the keys
// of the table's rows. Empty when every index is sound.
std::vector<std::string> checkIndexes(const std::string& dir);

// Bytes of a file ("" when missing).
std::string readFile(const std::string& path);
// Replaces a file's bytes.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace e2e

// The generated databanks themselves: reproducible, and with indexes that
// hold exactly the keys of their rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bank_tables.h"
#include "e2e_support.h"
#include "gen/bank_generator.h"
#include "rebuild_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Keys are paths relative to dir, so two databanks in different directories compare equal when
// their file names and bytes agree.
std::map<std::string, std::string> files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = readFile(e.path().string());
  return out;
}

TEST(Generator, SameSeedGivesTheSameFilesAndAnotherSeedAnotherJournal) {
  TempDir tmp;
  gen::BankOptions o;
  o.operations = 700;
  o.accounts = 50;
  o.seed = 5;
  gen::generateBank(tmp.sub("a"), o);
  gen::generateBank(tmp.sub("b"), o);
  o.seed = 6;
  gen::generateBank(tmp.sub("c"), o);
  const auto a = files(tmp.sub("a"));
  // Compared inside EXPECT_TRUE, so a failure prints a plain false and not the bytes of whole
  // tables.
  EXPECT_TRUE(a == files(tmp.sub("b")));
  EXPECT_NE(a.at("main.dbf"), files(tmp.sub("c")).at("main.dbf"));
}

TEST(Generator, EveryIndexHoldsTheKeysOfItsRows) {
  TempDir tmp;
  gen::BankOptions o;
  o.operations = 3000;
  o.accounts = 120;
  o.budget = true;
  o.seed = 9;
  gen::generateBank(tmp.path(), o);
  const auto problems = checkIndexes(tmp.path());
  EXPECT_TRUE(problems.empty()) << joinLines(problems);
  // The journal's visible and deleted rows, and the chart's deleted account.
  const TableRows main = readTable(tmp.path(), "main");
  // Deleted rows count towards the requested operations, so only the sum of both has to be 3000.
  EXPECT_EQ(main.rows.size() + main.deleted, 3000u);
  EXPECT_EQ(readTable(tmp.path(), "plan_sch").deleted, 1u);
  EXPECT_EQ(readFile(tmp.path() + "/ini/mindataoper.inc"), std::string(8, ' '));
  // The value stands 13 bytes after the start of the name: eight letters, four blanks and "=". The
  // ledger model reads the variant at that same offset.
  EXPECT_NE(readFile(tmp.path() + "/labelinfo.dat").find("LBL_TYPE    =B\r\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e

// A rebuild writes only what changed: rows whose figures stay keep their
// records and identifiers, the books stay those of the model, and a ledger
// that another process keeps open does not grow from run to run.
#include <filesystem>
#include <map>

#include "common/child_process.h"
#include "common/wine.h"
#include "gen/change_set.h"
#include "rebuild_test.h"

namespace e2e {
namespace {

const char* const kTables[] = {"mledger", "mledgerk", "mledgera", "mledgerka", "mledgerm",
                               "sledger", "sledgerk", "sledgera", "sledgerka", "sledgerm"};

std::map<std::string, std::string> ledgerFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const char* t : kTables)
    for (const char* ext : {".dbf", ".cdx"}) files[std::string(t) + ext] = readFile(dir + "/" + t + ext);
  return files;
}

// The records of a table file (header length and record length from its header).
std::vector<std::string> records(const std::string& dbf) {
  std::vector<std::string> out;
  if (dbf.size() < 32) return out;
  const size_t header = static_cast<uint8_t>(dbf[8]) | static_cast<uint8_t>(dbf[9]) << 8;
  const size_t reclen = static_cast<uint8_t>(dbf[10]) | static_cast<uint8_t>(dbf[11]) << 8;
  for (size_t at = header; reclen && at + reclen <= dbf.size(); at += reclen) out.push_back(dbf.substr(at, reclen));
  return out;
}

RunResult rebuildBesideAHolder(const std::string& dir, bool full) {
  testing_support::ChildProcess holder(tableHolderProgram());
  EXPECT_EQ(holder.ask("shared " + dir + "/mledgera.dbf"), "1");
  RunResult r = full ? runRebuild({bankArg(dir), "1"}) : runRebuild({bankArg(dir)});
  EXPECT_EQ(holder.ask("close"), "1");
  EXPECT_EQ(holder.finish(), 0);
  return r;
}

gen::BankOptions bankOptions(uint64_t seed) {
  gen::BankOptions o;
  o.operations = 1200;
  o.accounts = 60;
  o.months = 4;
  o.analyticShare = 0.4;
  o.seed = seed;
  return o;
}

TEST(WrittenChanges, UnchangedBooksLeaveEveryLedgerFileAsItWas) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, bankOptions(71));
  ASSERT_EQ(runRebuild({bankArg(dir), "1"}).exitCode, 1);
  const auto before = ledgerFiles(dir);
  // A full rebuild asked for on a ledger another process holds open: the
  // same books, so not a byte of the ledger is written.
  const RunResult r = rebuildBesideAHolder(dir, true);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(ledgerFiles(dir) == before) << "a rebuild of unchanged books wrote to the ledger";
  const std::string log = readFile(dir + "/ini/rebuild.log");
  EXPECT_NE(log.find("ledger rows: 0 appended, 0 rewritten, 0 recycled, 0 deleted"), std::string::npos) << log;
}

TEST(WrittenChanges, RowsOfUnchangedMonthsKeepTheirRecordsAndIdentifiers) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, bankOptions(72));
  ASSERT_EQ(runRebuild({bankArg(dir), "1"}).exitCode, 1);
  gen::applyChangeSet(dir, 7201, true);
  const auto before = ledgerFiles(dir);
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    const std::string run = tmp.sub(shared ? "shared" : "exclusive");
    copyTree(dir, run);
    const RunResult r = shared ? rebuildBesideAHolder(run, false) : runRebuild({bankArg(run)});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    expectLedgerAsModelled(run);
    const RunResult verify = testing_support::runCaptured(dbftoolProgram(), {"verify", run});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    const auto after = ledgerFiles(run);
    // The change set touched only the last month: most records are kept
    // byte for byte, identifiers included, and no table is rewritten whole.
    for (const char* t : kTables) {
      const auto was = records(before.at(std::string(t) + ".dbf"));
      const auto now = records(after.at(std::string(t) + ".dbf"));
      ASSERT_GE(now.size(), was.size() / 2) << t;
      size_t kept = 0;
      for (size_t i = 0; i < was.size() && i < now.size(); ++i) kept += was[i] == now[i];
      EXPECT_GE(kept * 10, was.size() * 5) << t << ": only " << kept << " of " << was.size() << " records kept";
    }
  }
}

// Rounds of change sets and rebuilds, full and incremental in turn, with a
// ledger table held open by another process throughout: the books stay the
// model's and no table grows beyond the same books packed.
TEST(WrittenChanges, ASharedLedgerDoesNotGrowOverRounds) {
  if (!programBuilt()) return;
  const int rounds = testing_support::runningUnderWine() ? 4 : 20;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, bankOptions(73));
  ASSERT_EQ(runRebuild({bankArg(dir), "1"}).exitCode, 1);
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    gen::applyChangeSet(dir, 7300 + round, round % 3 != 0);
    const RunResult r = rebuildBesideAHolder(dir, round % 2 == 0);
    ASSERT_EQ(r.exitCode, 1) << r.err;
  }
  expectLedgerAsModelled(dir);
  const RunResult verify = testing_support::runCaptured(dbftoolProgram(), {"verify", dir});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  const std::string packed = tmp.sub("packed");
  copyTree(dir, packed);
  ASSERT_EQ(runRebuild({bankArg(packed), "1"}).exitCode, 1);
  expectSameLedger(packed, dir);
  for (const char* t : kTables) {
    const std::string name = std::string(t) + ".dbf";
    const auto size = std::filesystem::file_size(dir + "/" + name);
    const auto least = std::filesystem::file_size(packed + "/" + name);
    EXPECT_LE(size * 100, least * 105) << name << ": " << size << " bytes against " << least << " packed";
  }
}

}  // namespace
}  // namespace e2e

// How a run ends: exit codes, runs that change nothing, a ledger held by
// another process (exclusively or shared), and the console output.
#include <filesystem>
#include <map>
#include <regex>

#include "bank_tables.h"
#include "common/child_process.h"
#include "rebuild_test.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Bytes of every file of the databank, by name; the run log, which every
// run appends to, left out.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The prefix test, rfind with position 0, leaves out the log and also any file in any folder
    // whose name merely begins with rebuild.log.
    if (!e.is_regular_file() || e.path().filename().string().rfind("rebuild.log", 0) == 0) continue;
    // Keys are paths relative to the bank, written with the platform's own separator, so a lookup
    // has to build its key through fs::path as well.
    files[fs::relative(e.path(), dir).string()] = readFile(e.path().string());
  }
  return files;
}

TEST(RunControl, NoDirectoryArgumentEndsWith300AndPrintsNothing) {
  if (!programBuilt()) return;
  const RunResult r = runRebuild({});
  // A POSIX parent gets only the low eight bits of an exit status, 300 arriving as 44, so the
  // expected code goes through seenExitCode instead of being compared as it stands.
  EXPECT_EQ(r.exitCode, seenExitCode(300));
  EXPECT_EQ(r.out, "");
}

TEST(RunControl, MissingPeriodStartEndsWith301AndLeavesTheBankAlone) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(31));
  {
    auto settings = xbase::Table::open(dir + "/ini/global_v.dbf", platform::OpenMode::Exclusive);
    ASSERT_TRUE(settings);
    // The buffer holds a whole record: the deletion flag in byte 0, then the fields from byte 1.
    std::vector<uint8_t> rec(settings->recordLength());
    for (uint32_t n = 1; n <= settings->recordCount(); ++n) {
      settings->read(n, rec.data());
      // Only the first eight bytes of the first field are compared, so a longer name with the same
      // beginning would match too.
      if (std::string(reinterpret_cast<const char*>(rec.data()) + 1, 8) == "CURR_BEG") {
        // An asterisk in the flag byte marks the row deleted. The row stays in the file and the
        // record count does not change, so the loop's bound holds.
        rec[0] = '*';
        settings->write(n, rec.data());
      }
    }
    // Closed ahead of the snapshot, so that this edit belongs to the state before the runs and is
    // not taken for a change made by them.
    settings->close();
  }
  const auto before = snapshot(dir);
  // The first list names its type because the loop deduces the element type from it; the second, a
  // bare braced list, then converts. The missing period must stop the run with and without the
  // second argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{bankArg(dir)}, {bankArg(dir), "1"}}) {
    const RunResult r = runRebuild(args);
    EXPECT_EQ(r.exitCode, seenExitCode(301));
    EXPECT_EQ(r.out, "");
  }
  // The maps are compared inside EXPECT_TRUE because EXPECT_EQ would print the bytes of the files
  // on a failure.
  EXPECT_TRUE(before == snapshot(dir)) << "a run without a period start changed files";
}

TEST(RunControl, NothingChangedAndLedgerNotEmptyMeansNoRebuild) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(32));
  // Builds the ledger first, so that the runs below find nothing to do. They end with 1 as this
  // one does, and only the comparison of snapshots shows that they wrote nothing.
  ASSERT_EQ(runRebuild({bankArg(dir)}).exitCode, 1);
  const auto before = snapshot(dir);
  // A blank second argument counts as absent.
  for (const std::vector<std::string>& args : {std::vector<std::string>{bankArg(dir)}, {bankArg(dir), "   "}}) {
    const RunResult r = runRebuild(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(before == snapshot(dir)) << "a run with nothing to do changed files";
}

TEST(RunControl, LedgerHeldExclusivelyByAnotherProcessEndsWith300Silently) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(33));
  // Taken first: a file held exclusively cannot be read on Windows.
  const auto before = snapshot(dir);
  testing_support::ChildProcess holder(tableHolderProgram());
  // Waiting for the answer guarantees that the table is already held when the rebuild starts.
  ASSERT_EQ(holder.ask("exclusive " + dir + "/mledger.dbf"), "1");
  const RunResult r = runRebuild({bankArg(dir), "1"});
  EXPECT_EQ(r.exitCode, seenExitCode(300));
  EXPECT_EQ(r.out, "");
  // The holder has to let go before the second snapshot, which reads the held table as well.
  EXPECT_EQ(holder.ask("close"), "1");
  EXPECT_EQ(holder.finish(), 0);
  auto after = snapshot(dir);
  // Only the marker may have been read and the rebuild's own journal
  // created; nothing else changes.
  after.erase((fs::path("ini") / "rebuild.jnl").string());
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) {
    // Bytes are compared for tables and indexes with mledger or sledger in their path; the other
    // files count only towards the totals above.
    if (name.find("mledger") != std::string::npos || name.find("sledger") != std::string::npos) {
      EXPECT_TRUE(after[name] == bytes) << name << " changed";
    }
  }
}

TEST(RunControl, LedgerTableOpenElsewhereSharedRebuildsWithLocks) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(34, 900));
  testing_support::ChildProcess holder(tableHolderProgram());
  // One ledger table open elsewhere is enough for this case. Unlike the exclusive hold above, a
  // shared one must not stop the run, which has to end with 1.
  ASSERT_EQ(holder.ask("shared " + dir + "/sledgerk.dbf"), "1");
  const RunResult r = runRebuild({bankArg(dir), "1"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(holder.ask("close"), "1");
  EXPECT_EQ(holder.finish(), 0);
  expectLedgerAsModelled(dir);
}

// Every clock reading (hh:mm:ss, also the elapsed h:mm:ss) becomes "T".
std::string maskClock(const std::string& s) {
  // The hours may have one digit or more, so 9:05:07 and 09:05:07 both become T, while a date such
  // as 01/01/24 has no colons and stays.
  static const std::regex clock("[0-9]+:[0-9][0-9]:[0-9][0-9]");
  return std::regex_replace(s, clock, "T");
}

TEST(RunControl, ConsoleOutputOfAFullRebuild) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, smallBank(35, 1234));  // 1234 operations: two dots

  // Counts the opening balances expected to print one dot each: rows of the start date with an
  // account, in roubles, whose debit and credit do not add up to zero.
  size_t openings = 0;
  const xbase::Date start = xbase::makeDate(2024, 1, 1);
  for (const Row& p : readTable(dir, "plan0").rows)
    if (p.date("DATE") == start && !blank(p.text("SCHET")) && upper(p.text("VALUTA")) == OEM("РУБ").str() &&
        p.cents("DT_BEGIN") + p.cents("KT_BEGIN") != 0)
      ++openings;
  // Without an opening balance the expected line would have no dots and the check would prove
  // little.
  ASSERT_GT(openings, 0u);
  // Taken from the table before the run. The division by 500 below drops the remainder, so 1234
  // rows give two dots.
  const size_t operations = readTable(dir, "main").rows.size();

  const RunResult r = runRebuild({bankArg(dir)});
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const std::string expected = std::string("\r\n") + OEM("Начало расчета банка данных с ").str() + "01/01/24 - T" +
                               "\r\n" + OEM("Удаление записей в банке данных за период c ").str() + "01/01/24 " +
                               std::string(8, '.') + "\r\n" + OEM("Расчет нач.остатков ").str() + std::string(openings, '.') +
                               "\r\n" + OEM("Расчет оборотов ").str() + std::string(operations / 500, '.') + "\r\n" +
                               OEM("Расчет остатков ").str() + "\r\n" + OEM("Расчет итого ").str() + "\r\n" +
                               OEM("Окончание расчета банка данных  - ").str() + "T" + "\r\n" + OEM("Длительность: ").str() + "T";
  // Apart from the masked times the output must match exactly, including the CR LF pairs and the
  // absence of a line end after the last time.
  EXPECT_EQ(maskClock(r.out), expected);
}

}  // namespace
}  // namespace e2e

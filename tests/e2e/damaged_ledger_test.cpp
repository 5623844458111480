// Ledgers holding rows no rebuild of ours writes, as another program may
// leave them: two live rows for one account and month, a row without a
// date, rows whose date field holds no valid date, and rows whose fields no
// longer give the keys the indexes hold them under (a date or an account
// changed behind the index). A full rebuild beside a process that holds a
// ledger table open (so that nothing is zapped or packed away) and an
// incremental one each end in time: with books where the odd rows are in
// key order, else with one clear error naming the table, the order and the
// record, the changes left marked for the next run.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "bank_tables.h"
#include "common/child_process.h"
#include "gen/change_set.h"
#include "rebuild_test.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"

namespace e2e {
namespace {

using xbase::Date;
using xbase::Value;

// Far beyond what a run of these small banks takes: a run still going then
// goes round for ever.
constexpr std::chrono::seconds kRunLimit{120};

// What the odd rows are planted around, in a ledger a full rebuild wrote.
struct Target {
  // A level-1 account with no row in the period's first month and no
  // change pending, the last such in the order: far from the top, where
  // the erasure looks for duplicated rows, so that the carry-forward meets
  // its rows.
  std::string account;
  std::string category, status;
  std::string lastAccount;  // the account that comes last in the ledger's order
  Date lastMonth;           // the ledger's last month end
};

Target findTarget(const std::string& dir) {
  std::map<std::string, const Row*> chart;
  const TableRows plan = readTable(dir, "plan_sch");
  for (const Row& r : plan.rows) chart.emplace(upper(pad(r.text("SCHET"), 16)), &r);
  struct Seen {
    Date first;
    bool levelOne = true;
  };
  std::map<std::string, Seen> accounts;
  Target t;
  for (const Row& r : readTable(dir, "mledger").rows) {
    const std::string key = upper(r.text("SCHET"));
    if (key[0] == ' ') continue;  // a total
    Seen& s = accounts[key];
    if (s.first.empty() || r.date("DATE") < s.first) s.first = r.date("DATE");
    s.levelOne = s.levelOne && r.text("LEVEL") == "1";
    t.lastMonth = std::max(t.lastMonth, r.date("DATE"));
  }
  t.lastAccount = accounts.empty() ? std::string() : accounts.rbegin()->first;
  for (const auto& [key, seen] : accounts) {
    const auto c = chart.find(key);
    if (c == chart.end() || !c->second->date("LAST_UPD").empty() || !seen.levelOne ||
        seen.first <= xbase::makeDate(2024, 1, 31) || key == t.lastAccount)
      continue;
    t.account = rtrim(c->second->text("SCHET"));
    t.category = c->second->text("PSCHET_CTG");
    t.status = c->second->text("STATUS");
  }
  return t;
}

// Monthly ledger rows written as another program writes them, each indexed
// under the keys its fields give.
class ForeignRows {
 public:
  explicit ForeignRows(const std::string& dir) : target_(findTarget(dir)) {
    engine_.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    if (engine_.use(dir + "/mledger.dbf", "L", xbase::Mode::Exclusive) != xbase::OpenStatus::Ok)
      throw std::runtime_error("cannot open the monthly ledger of " + dir);
    engine_.current().orderListAdd(dir + "/mledger.cdx");
  }
  ~ForeignRows() { engine_.closeAll(); }
  const Target& target() const { return target_; }

  // A row of `account` (the target's when empty) dated `when`, with a
  // closing balance; its record number.
  uint32_t add(Date when, const std::string& account = {}) {
    xbase::WorkArea& a = engine_.current();
    if (!a.append()) throw std::runtime_error("cannot append to the monthly ledger");
    a.fieldPut("ID", Value("FOREIGN" + std::to_string(++added_)));
    a.fieldPut("SCHET", Value(account.empty() ? target_.account : account));
    a.fieldPut("DATE", Value(when));
    a.fieldPut("PSCHET", Value(target_.category));
    a.fieldPut("STATUS", Value(target_.status));
    a.fieldPut("LEVEL", Value("1"));
    a.fieldPut("MAXLEVEL", Value(1));
    a.fieldPut("LENCODE", Value(6));
    for (const char* f : {"DT0", "DT1"}) a.fieldPut(f, Value(125.5));
    a.commit();
    return a.recno();
  }

 private:
  Target target_;
  xbase::Engine engine_;
  int added_ = 0;
};

// Overwrites a field of a record in the table file alone: the indexes keep
// the record under the keys of its former value.
void overwriteBehindIndex(const std::string& dir, uint32_t recno, const std::string& field, const std::string& bytes) {
  auto table = xbase::Table::open(dir + "/mledger.dbf", platform::OpenMode::Exclusive);
  if (!table) throw std::runtime_error("cannot open the monthly ledger of " + dir);
  std::vector<uint8_t> record(table->recordLength());
  table->read(recno, record.data());
  const xbase::FieldDesc& f = table->fields()[static_cast<size_t>(table->fieldIndex(field))];
  const std::string value = pad(bytes, f.len);
  std::copy(value.begin(), value.end(), record.begin() + f.offset);
  table->write(recno, record.data());
  table->close();
}

const Date kNovember2023 = xbase::makeDate(2023, 11, 30);
const Date kDecember2023 = xbase::makeDate(2023, 12, 31);

Date monthBefore(Date monthEnd) { return xbase::eom(xbase::addMonths(monthEnd, -1)); }

// Each plants its rows before the period, where a full rebuild keeps them,
// and in the ledger's last month, where an incremental one does.
void twoRowsForOneMonth(const std::string& dir) {
  ForeignRows rows(dir);
  rows.add(kNovember2023);
  rows.add(kNovember2023);
  rows.add(rows.target().lastMonth);
}

void rowWithoutADate(const std::string& dir) { ForeignRows(dir).add(Date{}); }

void impossibleDates(const std::string& dir) {
  uint32_t before, last;
  std::string year;
  {
    ForeignRows rows(dir);
    before = rows.add(kDecember2023);
    last = rows.add(rows.target().lastMonth);
    year = xbase::dtos(rows.target().lastMonth).substr(0, 4);
  }
  overwriteBehindIndex(dir, before, "DATE", "20231340");
  overwriteBehindIndex(dir, last, "DATE", year + "1399");
}

void datesBehindTheirKeys(const std::string& dir) {
  uint32_t before, last;
  Date lastMonth;
  {
    ForeignRows rows(dir);
    rows.add(kNovember2023);
    before = rows.add(kDecember2023);
    lastMonth = rows.target().lastMonth;
    last = rows.add(lastMonth);
  }
  // The carry-forward's seek of December from November finds the row that
  // says November again.
  overwriteBehindIndex(dir, before, "DATE", xbase::dtos(kNovember2023));
  overwriteBehindIndex(dir, last, "DATE", xbase::dtos(monthBefore(lastMonth)));
}

void accountsBehindTheirKeys(const std::string& dir) {
  uint32_t before, last;
  std::string account;
  {
    ForeignRows rows(dir);
    const Target& t = rows.target();
    before = rows.add(kDecember2023, t.lastAccount);
    last = rows.add(t.lastMonth, t.lastAccount);
    account = t.account;
  }
  overwriteBehindIndex(dir, before, "SCHET", account);
  overwriteBehindIndex(dir, last, "SCHET", account);
}

struct DamageCase {
  const char* name;
  void (*plant)(const std::string& dir);
  bool books;  // the rows are odd but in key order: the runs end with books
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A small bank with seldom-moving accounts, rebuilt in full, then changed
// (the changes leave the target account alone).
void prepareBank(const std::string& dir) {
  gen::BankOptions o;
  o.operations = 300;
  o.accounts = 30;
  o.months = 6;
  o.seed = 61;
  o.edgeAccounts = true;
  gen::generateBank(dir, o);
  const RunResult r = runRebuild({bankArg(dir), "1"}, kRunLimit);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  gen::applyChangeSet(dir, 61, true);
  ASSERT_FALSE(findTarget(dir).account.empty()) << "the bank has no account to plant rows around";
}

void expectEnded(const RunResult& r, const std::string& dir, bool books) {
  ASSERT_FALSE(r.timedOut) << "the run did not end within " << kRunLimit.count() << " s";
  const std::string marker = readFile(dir + "/ini/mindataoper.inc").substr(0, 8);
  if (books) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(marker, std::string(8, ' '));
    const auto problems = checkIndexes(dir);
    EXPECT_TRUE(problems.empty()) << joinLines(problems);
    return;
  }
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("mledger.dbf"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the order "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("record "), std::string::npos) << r.err;
  EXPECT_NE(marker, std::string(8, ' ')) << "the marker was reset by a run that stopped";
}

class DamagedLedger : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedLedger, FullAndIncrementalRunsEndInTime) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string bank = tmp.sub("bank");
  prepareBank(bank);
  if (HasFatalFailure()) return;
  GetParam().plant(bank);

  {
    SCOPED_TRACE("full rebuild beside a process holding a ledger table open");
    const std::string dir = tmp.sub("full");
    copyTree(bank, dir);
    testing_support::ChildProcess holder(tableHolderProgram());
    ASSERT_EQ(holder.ask("shared " + dir + "/sledgerm.dbf"), "1");
    const RunResult r = runRebuild({bankArg(dir), "1"}, kRunLimit);
    EXPECT_EQ(holder.ask("close"), "1");
    EXPECT_EQ(holder.finish(), 0);
    expectEnded(r, dir, GetParam().books);
  }
  {
    SCOPED_TRACE("incremental rebuild");
    const std::string dir = tmp.sub("incremental");
    copyTree(bank, dir);
    expectEnded(runRebuild({bankArg(dir)}, kRunLimit), dir, GetParam().books);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedLedger,
                         ::testing::Values(DamageCase{"TwoRowsForOneAccountAndMonth", twoRowsForOneMonth, true},
                                           DamageCase{"RowWithoutADate", rowWithoutADate, true},
                                           DamageCase{"ImpossibleDates", impossibleDates, false},
                                           DamageCase{"DatesBehindTheirKeys", datesBehindTheirKeys, false},
                                           DamageCase{"AccountsBehindTheirKeys", accountsBehindTheirKeys, false}),
                         [](const ::testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace e2e

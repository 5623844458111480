// `dbftool verify` on generated banks after a real rebuild: a sound ledger
// has no findings; a ledger or journal with one planted fault has exactly
// the finding that names it; a databank that cannot be read ends with 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/captured_run.h"
#include "common/file_copy.h"
#include "common/temp_dir.h"
#include "gen/bank_generator.h"
#include "gen/change_set.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/engine.h"
#include "xbase/work_area.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedRun;
using testing_support::TempDir;
using xbase::Value;

std::string bankArg(const std::string& dir) { return (fs::path(dir) / "").string(); }

CapturedRun verify(const std::string& dir) { return testing_support::runCaptured(DBFTOOL_PATH, {"verify", dir}); }

// A full rebuild (or an incremental one) of dir; fails the test unless it succeeds.
void rebuild(const std::string& dir, bool full) {
  std::vector<std::string> args{bankArg(dir)};
  if (full) args.push_back("1");
  const CapturedRun r = testing_support::runCaptured(LEDGER_REBUILD_PATH, args);
  ASSERT_EQ(r.exitCode, 1) << r.err;
}

// A copy of a bank directory, file by file (see common/file_copy.h for why
// not one recursive fs::copy).
void copyBank(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = fs::path(to) / fs::relative(e.path(), from);
    if (e.is_directory()) fs::create_directories(target);
    else testing_support::copyWritable(e.path(), target);
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// One table of a bank opened exclusively with its index, as an editor
// changes it: every change keeps the index in step.
class BankTable {
 public:
  BankTable(const std::string& dir, const std::string& name) {
    engine_.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    if (engine_.use(dir + "/" + name + ".dbf", "T", xbase::Mode::Exclusive) != xbase::OpenStatus::Ok)
      throw std::runtime_error("cannot open " + name);
    area().orderListAdd(dir + "/" + name + ".cdx");
  }
  ~BankTable() { engine_.closeAll(); }
  xbase::WorkArea& area() { return engine_.current(); }

  // Every live record, in record order.
  void forEach(const std::function<void(xbase::WorkArea&)>& fn) {
    xbase::WorkArea& a = area();
    a.setOrder(0);
    for (a.goTop(); !a.eof(); a.skip()) fn(a);
  }
  std::string text(const char* field) { return area().fieldGet(field).text(); }
  double number(const char* field) { return area().fieldGet(field).number(); }
  void add(const char* field, double amount) { area().fieldPut(field, Value(number(field) + amount)); }
  void put(const char* field, const std::string& text) { area().fieldPut(field, Value(text)); }
  void go(uint32_t recno) { area().goTo(recno); }

 private:
  xbase::Engine engine_;
};

// A sound bank rebuilt once for all cases; each case works on a copy.
class VerifyBank : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bankDir_ = new TempDir;
    gen::BankOptions o;
    // Enough accounts for few operations that some months pass without
    // movement on some accounts, so that their balances are carried.
    o.operations = 900;
    o.accounts = 150;
    o.months = 5;
    o.seed = 5;
    gen::generateBank(sound(), o);
    rebuild(sound(), true);
  }
  static void TearDownTestSuite() {
    delete bankDir_;
    bankDir_ = nullptr;
  }
  static std::string sound() { return bankDir_->file("sound"); }

  std::string copy() {
    const std::string to = work_.file("bank");
    copyBank(sound(), to);
    return to;
  }

  TempDir work_;
  static TempDir* bankDir_;
};
TempDir* VerifyBank::bankDir_ = nullptr;

TEST_F(VerifyBank, RebuiltBankHasNoFindings) {
  const CapturedRun r = verify(sound());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.rfind("no findings in ", 0), 0u) << r.out;
}

TEST_F(VerifyBank, ReadsWithoutChangingTheBank) {
  const std::string dir = copy();
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) before[e.path().string()] = testing_support::capturedBytes(e.path().string());
  ASSERT_EQ(verify(dir).exitCode, 0);
  for (const auto& [path, bytes] : before) EXPECT_EQ(testing_support::capturedBytes(path), bytes) << path;
}

// Budget presentation, the seldom-moving edge accounts, an incremental
// rebuild after the application's edits and the bank the peer driver wrote
// each leave a ledger that verifies.
TEST(VerifyBanks, OtherBanksAfterTheirRebuildHaveNoFindings) {
  struct Case {
    const char* name;
    bool budget, edges, changes;
    const char* fixture;  // a bank to copy instead of a generated one
  };
  for (const Case& c : {Case{"budget", true, false, false, nullptr}, Case{"edge accounts", false, true, false, nullptr},
                        Case{"incremental after changes", false, false, true, nullptr},
                        Case{"peer-made bank", false, false, false, "peer-bank-small"}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string dir = t.file("bank");
    if (c.fixture) {
      copyBank(std::string(FIXTURES_DIR) + "/" + c.fixture, dir);
    } else {
      gen::BankOptions o;
      o.operations = 800;
      o.accounts = 50;
      o.months = 5;
      o.seed = 11;
      o.budget = c.budget;
      o.edgeAccounts = c.edges;
      gen::generateBank(dir, o);
    }
    rebuild(dir, true);
    if (c.changes) {
      gen::applyChangeSet(dir, 12, gen::ChangeOptions{false, true});
      rebuild(dir, false);
    }
    const CapturedRun r = verify(dir);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
}

// ---- Planted faults.

const double kFault = 100;

// What the cases look for in the sound bank.
struct Targets {
  std::string lastMonth;  // YYYYMMDD of the ledger's last month
  // A posting account without analytics under a group, with a month of no
  // turnover between its rows: its row there (carried), its last monthly
  // and its last daily row.
  std::string account;
  uint32_t carriedRow = 0, lastRow = 0, lastDailyRow = 0;
  // The side of the last daily row that has turnover ("DT" or "KT") and a
  // correspondence row of it with turnover on that side.
  std::string dailySide;
  uint32_t dailyCorrRow = 0;
  std::string group;  // a group account under another group
  uint32_t groupLastRow = 0;
  std::string total;
  uint32_t totalRow = 0;
  std::string oneSidedAccount;  // the account an operation with one blank side posts to
  uint32_t oneSidedOperation = 0;
};

Targets findTargets(const std::string& dir) {
  Targets t;
  std::map<std::string, bool> analytic;  // upper code -> keeps analytics
  {
    BankTable chart(dir, "plan_sch");
    chart.forEach([&](xbase::WorkArea& a) { analytic[xbase::upper(a.fieldGet("SCHET").text())] = a.fieldGet("ANALIT_Y_N").logical(); });
  }
  struct Row {
    uint32_t recno;
    std::string date;
    double debit, credit;
  };
  std::map<std::string, std::vector<Row>> posting;  // candidate account -> its monthly rows
  BankTable monthly(dir, "mledger");
  monthly.forEach([&](xbase::WorkArea& a) {
    const std::string date = xbase::dtos(a.fieldGet("DATE").date());
    t.lastMonth = std::max(t.lastMonth, date);
    const std::string schet = a.fieldGet("SCHET").text(), status = a.fieldGet("STATUS").text(),
                      level = a.fieldGet("LEVEL").text();
    if (level == "0") {
      t.total = schet;
      t.totalRow = a.recno();
    } else if (status == "1" && level >= "2" && !analytic[xbase::upper(schet)]) {
      posting[schet].push_back({a.recno(), date, a.fieldGet("DT").number(), a.fieldGet("KT").number()});
    }
  });
  monthly.forEach([&](xbase::WorkArea& a) {
    if (a.fieldGet("STATUS").text() == "0" && a.fieldGet("LEVEL").text() >= "2" &&
        xbase::dtos(a.fieldGet("DATE").date()) == t.lastMonth) {
      t.group = a.fieldGet("SCHET").text();
      t.groupLastRow = a.recno();
    }
  });
  for (auto& [schet, rows] : posting) {
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.date < y.date; });
    if (rows.back().date != t.lastMonth) continue;
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
      if (rows[i].debit != 0 || rows[i].credit != 0) continue;
      t.account = schet;
      t.carriedRow = rows[i].recno;
      t.lastRow = rows.back().recno;
    }
  }
  BankTable daily(dir, "sledger");
  std::string lastDay, dailyId;
  daily.forEach([&](xbase::WorkArea& a) {
    const std::string date = xbase::dtos(a.fieldGet("DATE").date());
    if (a.fieldGet("SCHET").text() == t.account && date > lastDay) {
      lastDay = date;
      t.lastDailyRow = a.recno();
      dailyId = a.fieldGet("ID").text();
      t.dailySide = a.fieldGet("DT").number() != 0 ? "DT" : "KT";
    }
  });
  BankTable corr(dir, "sledgerk");
  corr.forEach([&](xbase::WorkArea& a) {
    if (a.fieldGet("PARENT_ID").text() == dailyId && a.fieldGet(t.dailySide).number() != 0) t.dailyCorrRow = a.recno();
  });
  BankTable journal(dir, "main");
  journal.forEach([&](xbase::WorkArea& a) {
    const std::string debit = rtrim(a.fieldGet("DT_SCHET").text()), credit = rtrim(a.fieldGet("KT_SCHET").text());
    const std::string posted = debit.empty() ? credit : credit.empty() ? debit : std::string();
    if (!posted.empty() && analytic.count(xbase::upper(a.fieldGet(debit.empty() ? "KT_SCHET" : "DT_SCHET").text()))) {
      t.oneSidedAccount = posted;
      t.oneSidedOperation = a.recno();
    }
  });
  return t;
}

// Changes one record of one table: the record chosen by `recno` (0: the
// table's first live record).
void change(const std::string& dir, const std::string& table, uint32_t recno,
            const std::function<void(BankTable&)>& edit) {
  BankTable t(dir, table);
  if (recno) {
    t.go(recno);
  } else {
    t.area().setOrder(0);
    t.area().goTop();
  }
  edit(t);
  t.area().commit();
}

struct FaultCase {
  const char* name;
  // Plants the fault; returns the account the finding names ("" for none).
  std::function<std::string(const std::string& dir, const Targets& t)> plant;
  const char* table;  // the finding's table, which starts its line
  const char* what;   // words of the finding
};

const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> cases = {
      {"a carried month removed",
       [](const std::string& dir, const Targets& t) {
         change(dir, "mledger", t.carriedRow, [](BankTable& r) { r.area().deleteRecord(); });
         return t.account;
       },
       "mledger", "no row for the month"},
      {"a month opening apart from the previous closing",
       [](const std::string& dir, const Targets& t) {
         change(dir, "mledger", t.lastRow, [](BankTable& r) { r.add("DT0", kFault), r.add("DT1", kFault); });
         return t.account;
       },
       "mledger", "opening balance (net)"},
      {"a closing that does not follow from opening and turnover",
       [](const std::string& dir, const Targets& t) {
         change(dir, "mledger", t.lastRow, [](BankTable& r) { r.add("DT1", kFault); });
         return t.account;
       },
       "mledger", "closing balance (net)"},
      {"a journal amount the ledger does not hold",
       [](const std::string& dir, const Targets& t) {
         change(dir, "main", t.oneSidedOperation, [](BankTable& r) { r.add("SUMMA", kFault); });
         return t.oneSidedAccount;
       },
       "mledger", "turnover"},
      {"a daily row apart from its month",
       [](const std::string& dir, const Targets& t) {
         // The day's turnover grows with one of its correspondence rows, as
         // one more posting would make it.
         const char* side = t.dailySide == "DT" ? "DT" : "KT";
         const char* closing = t.dailySide == "DT" ? "DT1" : "KT1";
         change(dir, "sledger", t.lastDailyRow, [&](BankTable& r) { r.add(side, kFault), r.add(closing, kFault); });
         change(dir, "sledgerk", t.dailyCorrRow, [&](BankTable& r) { r.add(side, kFault); });
         return t.account;
       },
       "mledger", "turnover"},
      {"a correspondence row apart from its ledger row",
       [](const std::string& dir, const Targets& t) {
         change(dir, "sledgerk", t.dailyCorrRow, [&](BankTable& r) { r.add(t.dailySide.c_str(), kFault); });
         return t.account;
       },
       "sledger", "turnover"},
      {"a group row apart from the rows beneath",
       [](const std::string& dir, const Targets& t) {
         change(dir, "mledger", t.groupLastRow, [](BankTable& r) { r.add("DT1", kFault); });
         return t.group;
       },
       "mledger", "balance movement"},
      {"a total row apart from its level-1 rows",
       [](const std::string& dir, const Targets& t) {
         change(dir, "mledger", t.totalRow, [](BankTable& r) { r.add("DT", kFault); });
         return t.total;
       },
       "mledger", "total debit turnover"},
      {"a link to no operation",
       [](const std::string& dir, const Targets&) {
         std::string parent;
         change(dir, "sledgerk", 0, [&](BankTable& r) { parent = r.text("ID"); });
         BankTable links(dir, "sledgerm");
         if (!links.area().append()) throw std::runtime_error("cannot append a link");
         links.put("PARENT_ID", parent);
         links.put("MAIN_ID", "NOSUCHOPERATION0000000");
         links.area().commit();
         return std::string();
       },
       "sledgerm", "MAIN_ID NOSUCHOPERATION0000000, which is no live operation"},
      {"a link to no correspondence row",
       [](const std::string& dir, const Targets&) {
         change(dir, "mledgerm", 0, [](BankTable& r) { r.put("PARENT_ID", "NOSUCHPARENT0000000000"); });
         return std::string();
       },
       "mledgerm", "PARENT_ID NOSUCHPARENT0000000000 names no row"},
      {"an operation missing one of its links",
       [](const std::string& dir, const Targets&) {
         change(dir, "mledgerm", 0, [](BankTable& r) { r.area().deleteRecord(); });
         return std::string();
       },
       "mledgerm", "its postings need"},
      {"a correspondence row of no ledger row",
       [](const std::string& dir, const Targets&) {
         BankTable rows(dir, "sledgerk");
         if (!rows.area().append()) throw std::runtime_error("cannot append a correspondence row");
         rows.put("ID", "LEFTOVER00000000000000");
         rows.put("PARENT_ID", "NOSUCHROW0000000000000");
         rows.area().commit();
         return std::string();
       },
       "sledgerk", "PARENT_ID NOSUCHROW0000000000000 names no row of sledger"},
  };
  return cases;
}

TEST_F(VerifyBank, EachPlantedFaultIsTheOneFinding) {
  const Targets targets = findTargets(sound());
  ASSERT_FALSE(targets.account.empty()) << "the bank has no posting account with a carried month";
  ASSERT_NE(targets.dailyCorrRow, 0u);
  ASSERT_FALSE(targets.group.empty()) << "the bank has no group under another group";
  ASSERT_FALSE(targets.total.empty());
  ASSERT_FALSE(targets.oneSidedAccount.empty()) << "the journal has no operation with one blank side";
  for (const FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string dir = t.file("bank");
    copyBank(sound(), dir);
    const std::string account = rtrim(c.plant(dir, targets));
    const CapturedRun r = verify(dir);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    const std::string& finding = out[0];
    const std::string table = c.table;
    EXPECT_TRUE(finding.rfind(table + " ", 0) == 0 || finding.rfind(table + ":", 0) == 0) << finding;
    if (!account.empty()) {
      EXPECT_NE(finding.find(" " + account + " "), std::string::npos) << finding;
    }
    EXPECT_NE(finding.find(c.what), std::string::npos) << finding;
    EXPECT_EQ(out[1].rfind("1 finding in ", 0), 0u) << out[1];
  }
}

// ---- A databank that cannot be read.

TEST_F(VerifyBank, UnreadableBankEndsWithTwoNamingTheFile) {
  struct Case {
    const char* name;
    const char* file;  // removed or damaged
    bool damage;
  };
  for (const Case& c : {Case{"no journal", "main.dbf", false}, Case{"no link table", "sledgerm.dbf", false},
                        Case{"a damaged chart header", "plan_sch.dbf", true}}) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string dir = t.file("bank");
    copyBank(sound(), dir);
    const std::string path = (fs::path(dir) / c.file).string();
    if (c.damage) fs::resize_file(path, 20);
    else fs::remove(path);
    const CapturedRun r = verify(dir);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
  }
  const CapturedRun none = verify(work_.file("nothing-here"));
  EXPECT_EQ(none.exitCode, 2);
}

}  // namespace

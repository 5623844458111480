// Rebuilds of a copy of the peer-made small databank: the books balance row
// by row and month by month, a rebuild repeated gives the same ledger, and
// an incremental rebuild after changed operations gives the same ledger as a
// full one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ledger/FMain.h"
#include "ledger_bank.h"
#include "settings/ledger_settings.h"
#include "settings/mindataoper.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"

namespace ledger_test {
namespace {

using xbase::Date;
using xbase::Value;
using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot readLedger(const LedgerBank& bank) {
  auto rt = bank.context();
  EXPECT_TRUE(ledger::OPENL(*rt));
  return snapshot(*rt);
}

void rebuild(const LedgerBank& bank, bool full) {
  auto rt = bank.context();
  ASSERT_TRUE(ledger::OPENLEDGER(*rt, full));
}

double num(xbase::WorkArea& a, const char* f) { return a.fieldGet(f).number(); }

// Changes the amount of the first operation on or after `from` whose debit or
// credit account begins with `prefix`, and marks it the way the accounting
// application does. Returns the operation's date.
Date changeOperation(const LedgerBank& bank, Date from, const std::string& prefix, double amount) {
  auto rt = bank.context();
  EXPECT_TRUE(tables::NETUSE(*rt, "Main00", "Main.dbf"));
  xbase::WorkArea& main = rt->engine.current();
  main.setOrder(std::string_view("DATA_NDOC"));
  for (main.seek(Value(xbase::dtos(from)), true); !main.eof(); main.skip(1)) {
    const std::string dt = main.fieldGet("DT_SCHET").text(), kt = main.fieldGet("KT_SCHET").text();
    if (dt.rfind(prefix, 0) != 0 && kt.rfind(prefix, 0) != 0) continue;
    const Date when = main.fieldGet("DATAOPER").date();
    EXPECT_TRUE(main.rlock());
    main.fieldPut("SUMMA", Value(amount));
    main.unlock();
    settings::MINDATAOPER(*rt, when, dt, kt);
    return when;
  }
  ADD_FAILURE() << "no operation of " << prefix;
  return {};
}

TEST(FullRebuild, BalancesAgreeRowByRowAndMonthByMonth) {
  LedgerBank bank;
  rebuild(bank, true);
  auto rt = bank.context();
  ASSERT_TRUE(ledger::OPENL(*rt));
  settings::RESTLEDGERINI(*rt);
  const Date end = rt->var("LG_MAXDATE")->date();
  EXPECT_EQ(end, xbase::makeDate(2024, 6, 30));

  for (const char* alias : {"MLedger", "SLedger", "MLedgerA", "SLedgerA"}) {
    xbase::WorkArea& a = rt->engine.select(alias);
    int rows = 0;
    const bool ledgerRows = a.fieldPos("STATUS") > 0;
    for (a.goTop(); !a.eof(); a.skip(1), ++rows) {
      // Every presentation keeps the difference of the two sides. Only the
      // closing of posting accounts (and of analytic rows) takes amounts directly.
      if (ledgerRows && a.fieldGet("STATUS").text() != "1") continue;
      EXPECT_NEAR(num(a, "DT1") - num(a, "KT1") - (num(a, "DT0") - num(a, "KT0")), num(a, "DT") - num(a, "KT"), 0.005)
          << alias << " " << a.fieldGet("SCHET").text() << " " << xbase::dtos(a.fieldGet("DATE").date());
    }
    EXPECT_GT(rows, 0) << alias;
  }

  // Monthly rows of an account follow each other month by month, each
  // opening with the closing before it, up to the end date.
  xbase::WorkArea& led = rt->engine.select("MLedger");
  led.setOrder(std::string_view("Schet"));
  std::optional<std::vector<double>> prev;
  std::string prevAccount, prevStatus;
  Date prevDate;
  for (led.goTop(); !led.eof(); led.skip(1)) {
    const std::string account = led.fieldGet("SCHET").text();
    const Date when = led.fieldGet("DATE").date();
    if (account == prevAccount && prev && when > xbase::makeDate(2024, 1, 31)) {
      EXPECT_EQ(when, xbase::eom(Date{prevDate.jdn + 5})) << account;
      EXPECT_NEAR(num(led, "DT0"), (*prev)[0], 0.005) << account << " " << xbase::dtos(when);
      EXPECT_NEAR(num(led, "KT0"), (*prev)[1], 0.005) << account << " " << xbase::dtos(when);
    }
    if (account != prevAccount && prev && prevStatus != "1" && prevDate.jdn != 0 && prevAccount[0] != ' ') {
      EXPECT_EQ(prevDate, end) << prevAccount << " is not carried to the end date";
    }
    prev = std::vector<double>{num(led, "DT1"), num(led, "KT1")};
    prevAccount = account;
    prevStatus = led.fieldGet("STATUS").text();
    prevDate = when;
  }
}

TEST(FullRebuild, TurnoversOfPostingRowsAddUpToTheJournal) {
  LedgerBank bank;
  rebuild(bank, true);
  auto rt = bank.context();
  ASSERT_TRUE(ledger::OPENL(*rt));
  xbase::WorkArea& plan = rt->engine.select("Plan");
  plan.setOrder(std::string_view("CODE"));
  auto nonGroup = [&](const std::string& account) {
    return plan.seek(Value(xbase::upper(account))) && plan.fieldGet("STATUS").text() != "0";
  };
  ASSERT_TRUE(tables::NETUSE(*rt, "Main00", "Main.dbf"));
  xbase::WorkArea& main = rt->engine.current();
  double debit = 0, credit = 0;
  for (main.goTop(); !main.eof(); main.skip(1)) {
    if (nonGroup(main.fieldGet("DT_SCHET").text())) debit += num(main, "SUMMA");
    if (nonGroup(main.fieldGet("KT_SCHET").text())) credit += num(main, "SUMMA");
  }
  for (const char* alias : {"MLedger", "SLedger"}) {
    xbase::WorkArea& led = rt->engine.select(alias);
    double dt = 0, kt = 0;
    for (led.goTop(); !led.eof(); led.skip(1)) {
      if (led.fieldGet("STATUS").text() == "0") continue;
      dt += num(led, "DT");
      kt += num(led, "KT");
    }
    EXPECT_NEAR(dt, debit, 0.01) << alias;
    EXPECT_NEAR(kt, credit, 0.01) << alias;
  }
}

TEST(FullRebuild, RepeatedGivesTheSameLedgerAndClearsTheChangeMarks) {
  LedgerBank bank;
  rebuild(bank, true);
  const Snapshot first = readLedger(bank);
  rebuild(bank, true);
  EXPECT_EQ(readLedger(bank), first);

  auto rt = bank.context();
  EXPECT_TRUE(settings::MINDATAOPER(*rt).empty());
  xbase::WorkArea& plan = rt->engine.select("Plan");
  plan.setOrder(std::string_view("CODE_UPD"));
  plan.goTop();
  EXPECT_TRUE(plan.eof());
}

TEST(FullRebuild, SharedLedgerGivesTheSameBooksAsAnExclusiveOne) {
  LedgerBank bank;
  rebuild(bank, true);
  const Snapshot exclusive = readLedger(bank);
  {
    // Another user has one ledger table open: the rebuild computes on
    // private overlays and puts only what changed in place, here nothing.
    auto other = bank.context();
    ASSERT_TRUE(tables::NETUSE(*other, "MLedgerM", "MLedgerM"));
    auto rt = bank.context();
    ASSERT_TRUE(ledger::OPENLEDGER(*rt, true));
    const ledger::LedgerState& st = ledger::state(*rt);
    EXPECT_TRUE(st.overlay);
    EXPECT_FALSE(st.heldExclusively);
    EXPECT_TRUE(st.summary.counted);
    EXPECT_EQ(st.summary.appended + st.summary.rewritten + st.summary.recycled + st.summary.deleted, 0u);
  }
  EXPECT_EQ(readLedger(bank), exclusive);
}

void rebuildOn(const LedgerBank& bank, bool full, bool helperThreads) {
  auto rt = bank.context();
  ledger::state(*rt).useHelperThreads = helperThreads;
  ASSERT_TRUE(ledger::OPENLEDGER(*rt, full));
}

// Erasing and posting on helper threads, or on one thread, give the same
// books, in a full rebuild and in incremental ones after changed operations.
TEST(FullRebuild, HelperThreadsGiveTheSameBooksAsOne) {
  LedgerBank bank;
  rebuildOn(bank, true, false);
  const Snapshot oneThread = readLedger(bank);
  rebuildOn(bank, true, true);
  EXPECT_EQ(readLedger(bank), oneThread);

  for (const bool helperThreads : {true, false}) {
    SCOPED_TRACE(helperThreads ? "incremental on helper threads" : "incremental on one thread");
    changeOperation(bank, xbase::makeDate(2024, 3, 1), helperThreads ? "442" : "60.01", helperThreads ? 10 : 1234.56);
    rebuildOn(bank, false, helperThreads);
    const Snapshot incremental = readLedger(bank);
    rebuildOn(bank, true, !helperThreads);
    EXPECT_EQ(readLedger(bank), incremental);
  }
}

// Lock retries that do not wait, so that a refused write fails at once.
class NoWaitClock final : public tables::Clock {
 public:
  platform::LocalDateTime now() override { return platform::localNow(); }
  void sleepMilliseconds(uint32_t) override {}
};

// A refusal on any posting thread, or of the lock that puts the changes in
// place, stops the run naming the file.
TEST(FullRebuild, AWriteRefusedOnAnyPostingThreadStopsTheRunNamingItsFile) {
  struct Case {
    const char* what;
    std::string file;
    std::function<void(tables::Rt& other)> hold;
  };
  const Case cases[] = {
      // The rebuild runs on overlays beside the other user, and cannot lock
      // the monthly links, or the daily ones, to put its changes in place.
      {"monthly links held by another user", "mledgerm.dbf",
       [](tables::Rt& other) {
         ASSERT_TRUE(tables::NETUSE(other, "MLedgerM", "MLedgerM"));
         ASSERT_TRUE(other.engine.current().flock());
       }},
      {"daily links held by another user", "sledgerm.dbf",
       [](tables::Rt& other) {
         ASSERT_TRUE(tables::NETUSE(other, "SLedgerM", "SLedgerM"));
         ASSERT_TRUE(other.engine.current().flock());
       }},
      // The calling thread cannot give that operation its identifier while
      // the helper threads are running.
      {"an operation without an identifier held by another user", "main.dbf",
       [](tables::Rt& other) {
         ASSERT_TRUE(tables::NETUSE(other, "Main00", "Main.dbf"));
         xbase::WorkArea& main = other.engine.current();
         for (main.goTop(); !main.eof(); main.skip(1))
           if (main.fieldGet("IDMAIN").text().find_first_not_of(' ') == std::string::npos) break;
         ASSERT_FALSE(main.eof()) << "the databank has no operation without an identifier";
         ASSERT_TRUE(main.rlock());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LedgerBank bank;
    auto other = bank.context();
    c.hold(*other);
    auto rt = bank.context();
    rt->clock = std::make_unique<NoWaitClock>();
    try {
      ledger::OPENLEDGER(*rt, true);
      ADD_FAILURE() << "the rebuild did not stop";
    } catch (const xbase::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
    // Stopped while posting, every ledger table is back in the run's
    // context; stopped while putting the changes in place, they are all
    // closed by then. None is left with a helper thread.
    size_t open = 0;
    for (const std::string& alias : ledger::state(*rt).ledgerTables) open += rt->engine.find(alias) != nullptr;
    EXPECT_TRUE(open == 0 || open == ledger::state(*rt).ledgerTables.size()) << open << " ledger tables open";
    EXPECT_EQ(rt->console.captured().find(OEM("Окончание").str()), std::string::npos);
  }
}

struct Change {
  Date from;
  const char* account;
  double amount;
};

struct IncrementalCase {
  const char* name;
  std::vector<Change> changes;
};
// Test listings name the case instead of dumping its bytes.
void PrintTo(const IncrementalCase& c, std::ostream* os) { *os << c.name; }

class IncrementalRebuild : public ::testing::TestWithParam<IncrementalCase> {};

TEST_P(IncrementalRebuild, GivesTheSameLedgerAsAFullRebuild) {
  LedgerBank bank;
  rebuild(bank, true);
  for (const Change& c : GetParam().changes) changeOperation(bank, c.from, c.account, c.amount);

  {
    auto rt = bank.context();
    ASSERT_TRUE(ledger::OPENLEDGER(*rt, false));
    // Changes from the period's first month on are rebuilt in full, which
    // is faster there and gives the same books.
    const bool wholePeriod = GetParam().changes.front().from <= xbase::makeDate(2024, 1, 31);
    EXPECT_EQ(rt->console.captured().find(OEM("по заданныи счетам").str()) != std::string::npos, !wholePeriod);
    EXPECT_EQ(ledger::state(*rt).summary.full, wholePeriod);
  }
  const Snapshot incremental = readLedger(bank);
  rebuild(bank, true);
  const Snapshot full = readLedger(bank);
  for (const auto& [table, rows] : full) {
    const std::vector<std::string>& inc = incremental.at(table);
    std::vector<std::string> onlyFull, onlyIncremental;
    std::set_difference(rows.begin(), rows.end(), inc.begin(), inc.end(), std::back_inserter(onlyFull));
    std::set_difference(inc.begin(), inc.end(), rows.begin(), rows.end(), std::back_inserter(onlyIncremental));
    EXPECT_EQ(onlyFull, std::vector<std::string>{}) << table << ": rows only the full rebuild has";
    EXPECT_EQ(onlyIncremental, std::vector<std::string>{}) << table << ": rows only the incremental rebuild has";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IncrementalRebuild,
    ::testing::Values(
        IncrementalCase{"PeriodStartMonth", {{xbase::makeDate(2024, 1, 1), "60.01", 1234.56}}},
        IncrementalCase{"LaterMonth", {{xbase::makeDate(2024, 4, 1), "44", 77.7}}},
        IncrementalCase{"AnalyticAccount", {{xbase::makeDate(2024, 3, 1), "442", 10}}},
        // Accounts under two changed groups of one outer group, changed in
        // different months.
        IncrementalCase{"NestedGroups",
                        {{xbase::makeDate(2024, 5, 1), "90.02", 999.99}, {xbase::makeDate(2024, 2, 1), "90.01", 5}}},
        IncrementalCase{"LastMonthOnly", {{xbase::makeDate(2024, 6, 1), "01", 3}}}),
    [](const ::testing::TestParamInfo<IncrementalCase>& param) { return std::string(param.param.name); });

TEST(RunControl, LedgerUpToDateIsLeftAlone) {
  LedgerBank bank;
  rebuild(bank, true);
  const Snapshot before = readLedger(bank);
  auto rt = bank.context();
  rt->console.takeCaptured();
  EXPECT_TRUE(ledger::OPENLEDGER(*rt, false));
  EXPECT_EQ(rt->console.captured(), "");
  EXPECT_TRUE(rt->engine.used("MLedger"));
  EXPECT_EQ(snapshot(*rt), before);
}

TEST(RunControl, EmptyLedgerWithAMarkerIsRebuiltInFull) {
  LedgerBank bank;
  {
    auto rt = bank.context();
    settings::MINDATAOPER(*rt, xbase::makeDate(2024, 3, 15));
    ASSERT_TRUE(ledger::OPENLEDGER(*rt, false));
    EXPECT_NE(rt->console.captured().find(OEM("Начало расчета банка данных с 01/01/24").str()), std::string::npos);
    EXPECT_TRUE(settings::MINDATAOPER(*rt).empty());
  }
  const Snapshot fromMarker = readLedger(bank);
  rebuild(bank, true);
  EXPECT_EQ(readLedger(bank), fromMarker);
}

}  // namespace
}  // namespace ledger_test

// The rebuild's second half: the end date, the monthly carry-forward of
// closing balances, the total rows per category and month, clearing the
// chart's change dates, putting back and closing, saving the settings,
// resetting the marker and reporting the duration.
#include <algorithm>
#include <map>
#include <set>

#include "ledger/FMain.h"
#include "ledger/helper_context.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "scope/s_scope_.h"
#include "settings/ledger_settings.h"
#include "settings/mindataoper.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger::detail {

namespace {

constexpr int kRowsPerDot = 100;

// The row to carry an account forward from: its row of the start month, else
// its last row before, else its first row after. The seek reaches the first
// row after in the last case; the row before it is the account's own only
// when the account has a row before the start month. A row of the account
// without a date comes before all its dated rows and has no month to carry
// from: it counts as none. When the row reached opens the order there is no
// row before it at all: the step back stays on it (flagging the top), and
// it is the row to carry from.
void findBaseRow(WorkArea& led, const std::string& key, Date start) {
  led.seek(Value(key + xbase::dtos(start)), true);
  if (led.eof() || accountKey(text(led, "SCHET")) != key) {
    led.skip(-1);
  } else if (date(led, "DATE") > xbase::eom(start)) {
    led.skip(-1);
    if (!led.bof() && (accountKey(text(led, "SCHET")) != key || date(led, "DATE").empty())) led.skip(1);
  }
}

// An account's rows from the month the rebuild wrote it again lost the
// analytic rows that earlier carry-forwards had copied into them. Walking
// from the row before that month (within the period) copies them again, as
// a full rebuild's walk through that month does. Plan stands on the account.
bool baseBeforeRewrite(Rt& rt, WorkArea& led, const std::string& key, const RebuildRun& run) {
  Date from = run.start;
  if (!run.full) {
    const Date changed = date(use(rt, "Plan"), "LAST_UPD");
    if (!changed.empty() && xbase::bom(changed) > from) from = xbase::bom(changed);
    rt.engine.select(led.number());
  }
  led.seek(Value(key + xbase::dtos(from)), true);
  led.skip(-1);
  return !led.bof() && !led.eof() && accountKey(text(led, "SCHET")) == key &&
         date(led, "DATE") >= xbase::eom(currBeg(rt));
}

// Walks one account's monthly rows from the current one, appending a row
// for every month without one up to `end`. Leaves the ledger on the first
// row not yet visited by the outer loop. Every row it moves to must lie
// after the one it came from (`walk`): the month it seeks is always later.
void walkAccount(Rt& rt, WorkArea& led, OrderWalk& walk, const std::string& account, const std::string& key,
                 Date end) {
  for (;;) {
    const std::vector<Value> values = rowValues(led);
    const Date when = date(led, "DATE");
    const double d1 = number(led, "DT1"), k1 = number(led, "KT1");
    if (when.empty()) {  // an undated row has no month to carry from
      led.skip(1);
      walk.step();
      return;
    }
    const Date next = xbase::eom(Date{when.jdn + 5});
    if (d1 == 0 && k1 == 0 && text(led, "STATUS") == "1") {
      led.skip(1);
      walk.step();
      if (led.eof() || accountKey(text(led, "SCHET")) != key) return;
      continue;
    }
    if (next <= end) {
      const std::string sought = key + xbase::dtos(next);
      if (led.seek(Value(sought))) {
        walk.stepToFound(sought);
      } else {
        appendRow(rt);
        putRowValues(led, values);
        led.fieldPut("DATE", Value(next));
        led.fieldPut("ID", Value(tables::XGUID(rt)));
        led.fieldPut("DT", Value(0));
        led.fieldPut("KT", Value(0));
        putCarriedBalance(led, d1, k1);
        DBUNLOCK1(rt);
        walk.step();
      }
      COPYANALIT(rt, account, when, next);
    }
    if (next >= end) {
      led.skip(1);
      walk.step();
      return;
    }
  }
}

}  // namespace

void carryForward(Rt& rt, const RebuildRun& run) {
  WorkArea& plan = use(rt, "Plan");
  // Every account of the chart is carried to the end date, so that an
  // incremental rebuild that moves the end date reaches the same months as
  // a full one; existing rows are never changed here.
  requireOrder(plan, "CODE");
  WorkArea& led = use(rt, "MLedger");
  requireOrder(led, "SCHET");
  led.goTop();
  // Every row the loop and the walks stand on lies after the one before: a
  // row whose fields and key disagree would otherwise send a walk back over
  // rows it has passed, for ever.
  OrderWalk walk(led, "carry balances forward in");
  walk.step();
  tables::PROGRESSINIT(rt, 0, OEM("Расчет остатков "));
  int count = 0;
  while (!led.eof()) {
    const std::string account = text(led, "SCHET");
    if (++count == kRowsPerDot) {
      tables::PROGRESSUPDATE(rt);
      count = 0;
    }
    const std::string key = accountKey(account);
    if (!plan.seek(Value(key))) {
      led.skip(1);
      walk.step();
      continue;
    }
    const Value* lenSchet = rt.var("LG_LENSCHET");
    const double width = static_cast<double>(trimRight(account).size());
    if (!lenSchet || !lenSchet->isNumber() || lenSchet->number() < width) rt.setVar("LG_LENSCHET", width);
    if (!baseBeforeRewrite(rt, led, key, run)) findBaseRow(led, key, run.start);
    // The base row is one of the account's, and the loop stands on the
    // account's first: it is that row or one after it.
    walk.stepToFound(key, true);
    walkAccount(rt, led, walk, account, key, run.end);
    // The walk ends on the account's row of the end month, or past it. Rows
    // of the account still ahead (a second row for that month) have nothing
    // to carry: taking the account up again from one of them would walk
    // the same months again, and end on the same row, for ever.
    while (!led.eof() && accountKey(text(led, "SCHET")) == key) {
      led.skip(1);
      walk.step();
    }
  }
}

void writeTotals(Rt& rt) {
  LedgerState& st = state(rt);
  WorkArea& led = use(rt, "MLedger");
  requireOrder(led, "DATE1");
  tables::PROGRESSINIT(rt, 0, OEM("Расчет итого "));

  struct Group {
    std::string category;
    Date monthEnd;
    double sums[6] = {0, 0, 0, 0, 0, 0};
    double maxLevel = 0, lenCode = 0;
  };
  static constexpr const char* kAmounts[6] = {"DT0", "KT0", "DT", "KT", "DT1", "KT1"};
  std::vector<Group> groups;
  led.setFilter("LEVEL=\"1\"");
  std::string currentKey;
  OrderWalk levelOne(led, "total the categories of");
  for (led.goTop(); !led.eof(); led.skip(1)) {
    levelOne.step();
    const std::string category = text(led, "PSCHET");
    const Date when = date(led, "DATE");
    const std::string groupKey = xbase::upper(category) + xbase::dtos(when);
    if (groups.empty() || groupKey != currentKey) {
      groups.push_back({category, xbase::eom(when)});
      currentKey = xbase::upper(category) + xbase::dtos(xbase::eom(when));
    }
    Group& g = groups.back();
    for (int i = 0; i < 6; ++i) g.sums[i] += number(led, kAmounts[i]);
    g.maxLevel = std::max(g.maxLevel, number(led, "MAXLEVEL"));
    g.lenCode = std::max(g.lenCode, number(led, "LENCODE"));
  }
  led.clearFilter();

  std::set<std::string> written;
  for (const Group& g : groups) {
    const std::string schet = fitToField(led, "SCHET", st.totalPrefix + g.category);
    const std::string key = xbase::upper(g.category) + xbase::dtos(g.monthEnd) + xbase::upper(schet);
    written.insert(key);
    if (led.seek(Value(key))) {
      lockRow(rt);
    } else {
      appendRow(rt);
      led.fieldPut("PSCHET", Value(g.category));
      led.fieldPut("SCHET", Value(schet));
      led.fieldPut("LEVEL", Value("0"));
      led.fieldPut("STATUS", Value("0"));
      led.fieldPut("DATE", Value(g.monthEnd));
      led.fieldPut("ID", Value(tables::XGUID(rt)));
    }
    led.fieldPut("LENCODE", Value(g.lenCode));
    led.fieldPut("MAXLEVEL", Value(g.maxLevel));
    for (int i = 0; i < 6; ++i) led.fieldPut(kAmounts[i], Value(g.sums[i]));
    DBUNLOCK1(rt);
  }

  // A total whose category and month no longer have a level-1 row totals
  // nothing: a full rebuild would not have it, so it goes.
  led.setFilter("LEVEL=\"0\"");
  OrderWalk totals(led, "total the categories of");
  for (led.goTop(); !led.eof(); led.skip(1)) {
    const std::string key = xbase::upper(text(led, "PSCHET")) + xbase::dtos(date(led, "DATE")) +
                            xbase::upper(text(led, "SCHET"));
    if (written.count(key) == 0) deleteRow(rt);
    else totals.step();
  }
  led.clearFilter();
}

}  // namespace ledger::detail

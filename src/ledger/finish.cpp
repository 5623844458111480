// The end of a rebuild: clearing the chart's change dates, putting back and
// closing, saving the settings, resetting the marker and reporting the
// duration.
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "ledger/FMain.h"
#include "ledger/helper_context.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"
#include "platform/fault_hook.h"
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

double secondsBetween(const platform::LocalDateTime& a, const platform::LocalDateTime& b) {
  const Date da = xbase::makeDate(a.year, a.month, a.day), db = xbase::makeDate(b.year, b.month, b.day);
  return (db.jdn - da.jdn) * 86400.0 + b.secondsSinceMidnight() - a.secondsSinceMidnight();
}

}  // namespace

namespace {

// A change date the finish cleared, as read under the row's lock.
struct ClearedDate {
  uint32_t recno;
  Date date;
};

std::vector<ClearedDate> clearNotingChangeDates(Rt& rt) {
  std::vector<ClearedDate> cleared;
  WorkArea& plan = use(rt, "Plan");
  requireOrder(plan, "CODE_UPD");
  plan.goTop();
  while (!plan.eof()) {
    const uint32_t recno = plan.recno();
    lockSharedRow(rt);
    const Date was = date(plan, "LAST_UPD");
    if (!was.empty()) cleared.push_back({recno, was});
    plan.fieldPut("LAST_UPD", Value(Date{}));
    plan.unlock();
    plan.goTop();
    if (!plan.eof() && plan.recno() == recno && date(plan, "LAST_UPD").empty()) {
      throw xbase::Error("clear change dates", plan.table().path(),
                         "the order CODE_UPD still shows a row whose LAST_UPD is empty");
    }
  }
  return cleared;
}

// Gives the cleared rows their change dates back, each lowered to the date
// it had (a date set since that is earlier stays), on a chart work area of
// its own so that Plan keeps its order, scope and position.
void putBackChangeDates(Rt& rt, const std::vector<ClearedDate>& cleared) {
  if (cleared.empty()) return;
  const int entry = rt.engine.currentNumber();
  std::string alias;
  const std::string path = rt.textVar("V9_DBF_PATH") + "PLAN_SCH.DBF";
  if (!tables::_DBAREAOPEN(rt, path, alias, Value())) {
    rt.engine.select(entry);
    throw xbase::Error("put back change dates", path,
                       "the chart cannot be opened; a full rebuild sets the ledger right");
  }
  try {
    WorkArea& chart = rt.engine.current();
    for (const ClearedDate& c : cleared) {
      chart.goTo(c.recno);
      if (chart.eof()) continue;
      if (!tables::RECLOCK(rt))
        throw xbase::Error("put back change dates", chart.table().path(),
                           "a row of account " + chart.fieldGet("SCHET").text() +
                               " stays locked; a full rebuild sets the ledger right");
      const Date now = date(chart, "LAST_UPD");
      if (now.empty() || c.date < now) chart.fieldPut("LAST_UPD", Value(c.date));
      chart.unlock();
    }
  } catch (...) {
    tables::_DBAREACLOSE(rt, alias);
    rt.engine.select(entry);
    throw;
  }
  tables::_DBAREACLOSE(rt, alias);
  rt.engine.select(entry);
}

}  // namespace

void clearChangeDates(Rt& rt) { clearNotingChangeDates(rt); }

namespace {
// Whether the overlay in `a` lies on a table that held no record: the run
// fills it from empty, and the overlay, its index written out, becomes the
// table.
bool overlaysEmptyTable(WorkArea& a) {
  const xbase::Table& t = a.table();
  return t.file().originalSize() < uint64_t{t.headerLength()} + t.recordLength();
}

// The ledger tables the rest of the run leaves alone: carrying the balances
// forward and the totals touch only the monthly ledger and analytic rows.
// Their index files are written out on a second thread meanwhile. On
// overlays only those of tables filled from empty are: elsewhere the
// changes are worked out afresh at the end.
void writeBackUntouchedTables(Rt& rt) {
  if (!HelperContext::wanted(rt)) return;
  const bool overlay = state(rt).overlay;
  std::vector<std::string> untouched;
  for (const std::string& table : state(rt).ledgerTables) {
    if (xbase::equalsNoCase(table, "MLedger") || xbase::equalsNoCase(table, "MLedgerA")) continue;
    if (overlay && !overlaysEmptyTable(use(rt, table))) continue;
    untouched.push_back(table);
  }
  rt.engine.beginWriteBack(untouched);
}
}  // namespace

void finishRebuild(Rt& rt, RebuildRun& run) {
  writeBackUntouchedTables(rt);
  if (run.end.empty()) run.end = rt.today();
  run.end = xbase::eom(run.end);
  requireOrder(use(rt, "MLedgerA"), "SchetDate");
  WorkArea& led = use(rt, "MLedger");
  requireOrder(led, "Date");
  led.goBottom();
  if (!led.eof() && date(led, "DATE") > run.end) run.end = date(led, "DATE");

  clearChartCache(rt);
  carryForward(rt, run);
  writeTotals(rt);
  // Changes marked by another program while the run was under way keep
  // their marks: the change dates are cleared only while the marker is as
  // the run read it, and the marker is reset only if it still is at the
  // end; otherwise the cleared dates go back, and the next run does the
  // marked work again.
  const bool clearing = settings::markerUnchangedSinceRun(rt);
  std::vector<ClearedDate> cleared;
  if (clearing) cleared = clearNotingChangeDates(rt);

  WorkArea& plan = use(rt, "Plan");
  plan.setOrder(std::string_view(run.savedPlanOrder));
  scope::SETSCOPE(rt, run.savedScope);
  eraseHierarchy(rt);
  platform::fault::step("write-back");
  if (state(rt).overlay) {
    writeLedgerChanges(rt);
  } else {
    CLOSELEDGER(rt);
    putLedgerInPlace(rt);
  }
  for (const char* alias : {"Main00", "Plan00", "Analit00"}) rt.engine.close(alias);
  rt.engine.select(run.callerArea);
  clearChartCache(rt);

  rt.setVar("LG_MAXDATE", run.end);
  settings::SAVELEDGERINI(rt);
  tables::MAIN_UPDATE_DATE(rt, true);
  // The ledger is complete on disk: from here a run that stops leaves
  // nothing to repair, and the marker's reset is the run's last write.
  state(rt).journal->finish();
  platform::fault::step("before-marker-reset");
  std::optional<settings::FileClock> clock;  // the journal was written just now
  try {
    const auto takenAt = std::chrono::steady_clock::now();
    clock = settings::FileClock{state(rt).journal->modificationTime(), takenAt};
  } catch (const std::system_error&) {
  }
  // The journal's time is taken: the patches it listed can go.
  state(rt).journal->removePatches();
  if ((!clearing || !settings::resetMarkerAfterRun(rt, clock)) && !cleared.empty()) {
    // The journal says running again while the dates go back: a run stopped
    // among them leaves the next one a full rebuild, which loses nothing.
    state(rt).journal->begin({});
    putBackChangeDates(rt, cleared);
    state(rt).journal->finish();
  }
  const platform::LocalDateTime finished = rt.clock->now();
  rt.console.newLine(std::string(OEM("Окончание расчета банка данных  - ")) + timeOfDay(finished));
  rt.console.newLine(std::string(OEM("Длительность: ")) + tables::SECTOTIME(rt, secondsBetween(run.began, finished)));
  SEMAFORLEDGER(rt, false);
}

}  // namespace ledger::detail

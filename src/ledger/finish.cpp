// The end of a rebuild: clearing the chart's change dates, putting back and
// closing, saving the settings, resetting the marker and reporting the
// duration.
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

void clearChangeDates(Rt& rt) {
  WorkArea& plan = use(rt, "Plan");
  requireOrder(plan, "CODE_UPD");
  plan.goTop();
  while (!plan.eof()) {
    const uint32_t recno = plan.recno();
    lockSharedRow(rt);
    plan.fieldPut("LAST_UPD", Value(Date{}));
    plan.unlock();
    plan.goTop();
    if (!plan.eof() && plan.recno() == recno && date(plan, "LAST_UPD").empty()) {
      throw xbase::Error("clear change dates", plan.table().path(),
                         "the order CODE_UPD still shows a row whose LAST_UPD is empty");
    }
  }
}

namespace {
// The ledger tables the rest of the run leaves alone: carrying the balances
// forward and the totals touch only the monthly ledger and analytic rows.
// Their index files are written out on a second thread meanwhile.
void writeBackUntouchedTables(Rt& rt) {
  if (!HelperContext::wanted(rt)) return;
  std::vector<std::string> untouched;
  for (const std::string& table : state(rt).ledgerTables)
    if (!xbase::equalsNoCase(table, "MLedger") && !xbase::equalsNoCase(table, "MLedgerA")) untouched.push_back(table);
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
  clearChangeDates(rt);

  WorkArea& plan = use(rt, "Plan");
  plan.setOrder(std::string_view(run.savedPlanOrder));
  scope::SETSCOPE(rt, run.savedScope);
  eraseHierarchy(rt);
  platform::fault::step("write-back");
  CLOSELEDGER(rt);
  putLedgerInPlace(rt);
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
  settings::MINDATAOPER(rt, Date{});
  const platform::LocalDateTime finished = rt.clock->now();
  rt.console.newLine(std::string(OEM("Окончание расчета банка данных  - ")) + timeOfDay(finished));
  rt.console.newLine(std::string(OEM("Длительность: ")) + tables::SECTOTIME(rt, secondsBetween(run.began, finished)));
  SEMAFORLEDGER(rt, false);
}

}  // namespace ledger::detail

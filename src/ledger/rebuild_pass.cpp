// The rebuild from its start through the pass over the operations journal:
// preparing the chart, the hierarchy work table, the sources, the start
// date, the ledger for writing and its erasure, the opening balances and
// every operation from the start month on.
#include <exception>
#include <memory>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/posting_thread.h"
#include "ledger/rebuild_run.h"
#include "platform/fault_hook.h"
#include "scope/s_scope_.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"

namespace ledger {

using namespace detail;

namespace {

constexpr int kOperationsPerDot = 500;
constexpr const char* kSourceFilter =
    "!EMPTY(Schet).AND.UPPER(FIELD->Valuta)==m->GlobalValuta.AND.!EMPTY(FIELD->Dt_Begin+FIELD->Kt_Begin)";

void openSources(Rt& rt) {
  if (!tables::NETUSE(rt, "Main00", "Main.dbf")) {
    throw xbase::Error("open", rt.engine.resolve("Main.dbf"), "the operations journal is missing or refused");
  }
  requireOrder(rt.engine.current(), "DATA_NDOC");
  rt.engine.current().setVerifyKeys(true);
  for (const auto& [alias, file] : {std::pair{"Plan00", "Plan0.dbf"}, std::pair{"Analit00", "Analit0.dbf"}}) {
    if (!tables::NETUSERO(rt, alias, file)) {
      throw xbase::Error("open", rt.engine.resolve(file), "the opening balances are refused for reading");
    }
    WorkArea& a = rt.engine.current();
    a.setVerifyKeys(true);
    a.setFilter(kSourceFilter);
    requireOrder(a, "Schet");
  }
}

// Whether an incremental rebuild starting at the period start posts the
// opening balances of an account: only when its rows of the start month
// were erased, which they are from its change month on.
bool openingsErased(const AccountInfo& info, bool full, Date start) {
  return full || monthKey(info.lastUpd) <= monthKey(start);
}

void postOpeningBalances(Rt& rt, const RebuildRun& run) {
  const Date begin = currBeg(rt);
  WorkArea& openings = use(rt, "Plan00");
  tables::PROGRESSINIT(rt, 0, OEM("Расчет нач.остатков "));
  openings.setFilter(kSourceFilter);
  openings.goTop();
  WorkArea& hierarchy = rt.engine.select(state(rt).hierarchyAlias);
  WorkArea& analytics = rt.engine.select("Analit00");
  rt.engine.select(openings.number());
  for (openings.seek(Value(xbase::dtos(begin))); !openings.eof() && date(openings, "DATE") == begin;
       openings.skip(1)) {
    tables::PROGRESSUPDATE(rt);
    const std::string account = text(openings, "SCHET");
    const AccountInfo* info = chartLookup(rt, account);
    if (!info || !openingsErased(*info, run.full, run.start)) continue;
    const std::string category = info->category;
    hierarchy.seek(Value(accountKey(account)));
    if (info->analytic) {
      const std::string key = accountKey(account);
      for (analytics.seek(Value(key)); !analytics.eof() && accountKey(text(analytics, "SCHET")) == key;
           analytics.skip(1)) {
        const std::string code = tables::TRANCODE(rt, text(analytics, "CODE"));
        const double dt = number(analytics, "DT_BEGIN"), kt = number(analytics, "KT_BEGIN");
        if (dt != 0) WRITESCHETS0(rt, run.start, dt, account, code, true, category);
        if (kt != 0) WRITESCHETS0(rt, run.start, kt, account, code, false, category);
      }
    } else {
      const double dt = number(openings, "DT_BEGIN"), kt = number(openings, "KT_BEGIN");
      if (dt != 0) WRITESCHETS0(rt, run.start, dt, account, std::nullopt, true, category);
      if (kt != 0) WRITESCHETS0(rt, run.start, kt, account, std::nullopt, false, category);
    }
  }
  rt.engine.close("Plan00");
  rt.engine.close("Analit00");
}

// Whether one side of an operation is posted: every side in a full rebuild;
// in an incremental one, the sides of changed accounts from their change month.
bool sidePosted(Rt& rt, bool full, const std::string& account, Date when) {
  if (full) return true;
  const AccountInfo* info = chartLookup(rt, account);
  return info && monthKey(when) >= monthKey(info->lastUpd);
}

void forgetLatestRows(Rt& rt) {
  LedgerState& st = state(rt);
  st.postingFrom = Date{};
  for (auto& rows : st.latestRows) rows.clear();
  for (auto& rows : st.latestAnalyticRows) rows.clear();
  for (auto& parents : st.newParents) parents.clear();
}

void postOperations(Rt& rt, RebuildRun& run) {
  forgetLatestRows(rt);
  state(rt).postingFrom = run.start;
  // From a later month than the period start no opening balance is posted
  // first, so nothing is queued yet. The monthly family goes to a helper,
  // whose tables are few and small: only the daily one is taken here.
  if (!run.full && run.start > currBeg(rt)) takeLatestRows(rt, "SLedger", false);
  WorkArea& main = use(rt, "Main00");
  if (run.start > currBeg(rt)) main.seek(Value(monthKey(run.start)), true);
  else main.goTop();
  tables::PROGRESSINIT(rt, 0, OEM("Расчет оборотов "));
  const int fDate = main.fieldPos("DATAOPER"), fDt = main.fieldPos("DT_SCHET"), fKt = main.fieldPos("KT_SCHET"),
            fDtCode = main.fieldPos("DT_CODE"), fKtCode = main.fieldPos("KT_CODE");
  int count = 0;
  // Most of the posting goes to helper threads, when there are cores for them.
  const std::unique_ptr<PostingThread> poster = PostingThread::start(rt);
  // Locking and reading the shared index at every skip took a quarter of
  // this thread's time.
  const ReadAheadWalk readAhead(main);
  for (; !main.eof(); main.skip(1)) {
    ++run.operations;
    if (++count == kOperationsPerDot) {
      tables::PROGRESSUPDATE(rt);
      platform::fault::step("posting");
      count = 0;
    }
    const Value whenValue = main.fieldGet(fDate);
    const Date when = whenValue.isDate() ? whenValue.date() : Date{};
    if (when > run.end) run.end = when;
    const std::string dt = main.fieldGet(fDt).text(), kt = main.fieldGet(fKt).text();
    const std::string dtCode = main.fieldGet(fDtCode).text(), ktCode = main.fieldGet(fKtCode).text();
    if (sidePosted(rt, run.full, dt, when)) WRITESCHETS(rt, dt, dtCode, kt, ktCode, true);
    if (sidePosted(rt, run.full, kt, when)) WRITESCHETS(rt, kt, ktCode, dt, dtCode, false);
  }
  if (poster) poster->finish();
  forgetLatestRows(rt);
}

}  // namespace

int CREATELEDGER(Rt& rt, std::optional<Date> given) {
  RebuildRun run;
  run.callerArea = rt.engine.currentNumber();

  WorkArea& plan = use(rt, "Plan");
  run.savedScope = scope::SETSCOPE(rt);
  run.full = !given.has_value();
  run.savedPlanOrder = requireOrder(plan, run.full ? "CODE" : "CODE_UPD");
  SEMAFORLEDGER(rt, true);

  run.began = rt.clock->now();
  const Date begin = currBeg(rt);
  rt.console.newLine(std::string(OEM("Начало расчета банка данных с ")) + dateText(rt, given ? *given : begin) +
                     " - " + timeOfDay(run.began));
  tables::MAIN_UPDATE_DATE(rt, false);

  eraseHierarchy(rt);
  CREATESCHETTEMPBASE(rt, run.full);
  // A run stopped by an error leaves no work table behind in the temp folder.
  struct EraseHierarchyOnError {
    Rt& rt;
    int uncaught = std::uncaught_exceptions();
    ~EraseHierarchyOnError() {
      if (std::uncaught_exceptions() == uncaught) return;
      try {
        eraseHierarchy(rt);
      } catch (...) {  // the error already on its way is the one to report
      }
    }
  } eraseOnError{rt};

  openSources(rt);

  if (run.full) {
    run.start = begin;
    rt.setVar("LG_LENSCHET", 0);
    rt.setVar("LG_LENDTKT", 0);
  } else {
    run.start = xbase::bom(*given);
    if (run.start < begin) run.start = begin;
  }
  resetAmountWidths(rt);
  clearChartCache(rt);

  // Opening the ledger may already write (a table's header); from here on
  // an interruption leaves the next run a journal that says so.
  state(rt).journal->begin({});
  state(rt).summary = {true, run.full, run.start, 0, 0};
  const uint64_t rowsBefore = rowsAppended();
  OPENLEDGEREXC(rt);
  protectLedger(rt, run);
  ERASELEDGER(rt, run.start, run.full);
  platform::fault::step("after-erasure");
  const Value* minDate = rt.var("LG_MINDATE");
  if (!minDate || !minDate->isDate() || minDate->date().empty()) rt.setVar("LG_MINDATE", begin);

  if (run.start == begin) postOpeningBalances(rt, run);
  postOperations(rt, run);

  finishRebuild(rt, run);
  LedgerState::RunSummary& summary = state(rt).summary;
  summary.operations = run.operations;
  summary.rowsAdded = rowsAppended() - rowsBefore;
  return 2;
}

}  // namespace ledger

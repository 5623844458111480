// Run control: whether the ledger needs a rebuild, full or from which month.
#include <algorithm>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "platform/fs.h"
#include "settings/ledger_settings.h"
#include "settings/mindataoper.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger {

using namespace detail;

namespace {

constexpr const char* kJournalName = "ini\\rebuild.jnl";

// Takes the rebuild's lock; false when another rebuild holds it. A run that
// did not finish is repaired: a swap it had begun is completed, its new
// files removed, and this run rebuilds the ledger in full.
bool takeRebuildLock(Rt& rt, bool& full) {
  LedgerState& st = state(rt);
  if (st.journal) return true;
  const std::string dbfPath = rt.textVar("V9_DBF_PATH");
  const std::string path = rt.engine.resolve(dbfPath + kJournalName);
  st.journal = RunJournal::acquire(databankDirectory(rt), path);
  if (!st.journal) return false;
  // A run killed after it said idle may have left its patches, of no use
  // any more; a journal that lists them keeps them for its repair.
  if (st.journal->previous() == RunJournal::State::Idle)
    for (const platform::fs::DirEntry& e : platform::fs::list(databankDirectory(rt), "~rb_*.patch"))
      platform::fs::remove(databankDirectory(rt) + std::string(1, platform::fs::kSeparator) + e.name);
  if (st.journal->previous() != RunJournal::State::Idle) {
    rt.console.newLine(OEM("Восстановление после прерванного расчета банка данных"));
    st.journal->repair();
    st.recovering = true;
    full = true;
  }
  return true;
}

}  // namespace

bool OPENLEDGER(Rt& rt, bool full) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  if (!takeRebuildLock(rt, full)) return false;
  // Noted as it is read, so that the finish resets only what this run saw.
  const Date marker = settings::readMarkerForRun(rt);
  std::optional<Date> requested;
  if (!marker.empty()) requested = std::max(marker, currBeg(rt));

  // Derived from the console-page text each time, so a second call cannot
  // convert twice.
  st.totalPrefix = xbase::oemToAnsi(OEM(" ИТОГ_"));
  if (!OPENL(rt)) return false;
  settings::RESTLEDGERINI(rt);

  WorkArea& led = use(rt, "MLedger");
  led.goTop();
  const bool empty = led.eof();
  if (empty) {
    rt.setVar("LG_MINDATE", Date{});
    rt.setVar("LG_MAXDATE", Date{});
    rt.setVar("LG_LENSCHET", 0);
    rt.setVar("LG_LENDTKT", 0);
    settings::SAVELEDGERINI(rt);
  }

  // An empty ledger has no rows before any month to build on: only a full
  // rebuild gives it its history, whatever the marker says. Changes from
  // the period's first month on rebuild the whole period either way, and a
  // full rebuild does that faster than one that picks the changed accounts
  // out (the books are the same).
  const bool wholePeriod = requested && xbase::bom(*requested) <= currBeg(rt);
  if (full || empty || wholePeriod) {
    CLOSELEDGER(rt);
    CREATELEDGER(rt);
  } else if (requested) {
    CLOSELEDGER(rt);
    CREATELEDGER(rt, xbase::bom(*requested));
  }
  return true;
}

}  // namespace ledger

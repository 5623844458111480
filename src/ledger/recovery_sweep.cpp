// Rows a shared run left half written when it was killed: a row appended
// but not yet filled in (no identifier, no date), and the rows beneath a
// row that never got its date. A finished run writes none of them, and the
// erasure, which walks the ledger by date and goes down from each erased
// row to the rows beneath it, would never reach them. Before a shared run
// repairs, one pass in record order over each family removes them.
#include <string>
#include <unordered_set>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "ledger/rebuild_run.h"

namespace ledger::detail {

namespace {

using Ids = std::unordered_set<std::string>;

// Calls `keep` on every live row of the table in record order and deletes
// the rows it refuses; the order in focus is put back afterwards.
template <class Keep>
void sweep(Rt& rt, const std::string& alias, Keep keep) {
  WorkArea& a = use(rt, alias);
  const std::string order = a.setOrder(0);
  for (a.goTop(); !a.eof(); a.skip(1)) {
    if (!keep(a)) deleteRow(rt);
  }
  a.setOrder(std::string_view(order));
}

// The identifiers of the live rows of a table.
Ids liveIds(Rt& rt, const std::string& alias, Ids into = {}) {
  WorkArea& a = use(rt, alias);
  const std::string order = a.setOrder(0);
  for (a.goTop(); !a.eof(); a.skip(1)) into.insert(text(a, "ID"));
  a.setOrder(std::string_view(order));
  return into;
}

bool filledIn(WorkArea& a, bool withId) {
  return !date(a, "DATE").empty() && !blank(text(a, "SCHET")) && (!withId || !blank(text(a, "ID")));
}

void sweepFamily(Rt& rt, const std::string& family) {
  AreaGuard guard(rt);
  sweep(rt, family + "Ledger", [](WorkArea& a) { return filledIn(a, true); });
  sweep(rt, family + "LedgerA", [](WorkArea& a) { return filledIn(a, false); });
  const Ids ledgerRows = liveIds(rt, family + "Ledger");
  sweep(rt, family + "LedgerK", [&](WorkArea& a) {
    return !blank(text(a, "ID")) && ledgerRows.count(text(a, "PARENT_ID")) > 0;
  });
  const Ids correspondence = liveIds(rt, family + "LedgerK");
  sweep(rt, family + "LedgerKA", [&](WorkArea& a) {
    return !blank(text(a, "ID")) && correspondence.count(text(a, "PARENT_ID")) > 0;
  });
  const Ids parents = liveIds(rt, family + "LedgerKA", correspondence);
  sweep(rt, family + "LedgerM", [&](WorkArea& a) { return parents.count(text(a, "PARENT_ID")) > 0; });
}

}  // namespace

void sweepHalfWrittenRows(Rt& rt) {
  sweepFamily(rt, "M");
  sweepFamily(rt, "S");
}

}  // namespace ledger::detail

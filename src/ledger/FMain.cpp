// The ledger module's state and the ledger table set: opening the ten
// tables read-only, for a rebuild (exclusively, else shared), closing them,
// and the record routines through which every ledger write goes.
#include "ledger/FMain.h"

#include "ledger/ledger_support.h"
#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger {

using namespace detail;

LedgerState::LedgerState() : totalPrefix(OEM(" ИТОГ_").str()) {}

LedgerState& state(Rt& rt) { return rt.module<LedgerState>(); }

namespace {

// Leaves the area's order alone when its table has no Schet tag, so the open routines can call it
// for each ledger table alike.
void focusSchet(Rt& rt) {
  WorkArea& a = rt.engine.current();
  if (a.orderNumber("Schet") > 0) a.setOrder(std::string_view("Schet"));
}

}  // namespace

bool OPENL(Rt& rt) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  for (std::size_t i = 0; i < st.ledgerTables.size(); ++i) {
    const std::string& name = st.ledgerTables[i];
    if (!tables::NETUSERO(rt, name, name + ".dbf")) {
      // Only the first table, MLedger, decides the result: its refusal shows the message and
      // returns false. A later table that is refused is skipped, so true does not promise that all
      // ten are open.
      if (i == 0) {
        tables::SAYERROR(rt, Value::list({Value(OEM("Идет расчет банка данных!").str()),
                                          Value(OEM("Повторите попытку попозже.").str())}));
        return false;
      }
      continue;
    }
    focusSchet(rt);
    rt.engine.current().setVerifyKeys(true);
  }
  st.ledgerExclusive = false;
  return true;
}

// All ten tables end up open in the same mode: a single refusal gives up exclusive use for the
// whole set.
void OPENLEDGEREXC(Rt& rt) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  st.ledgerExclusive = true;
  st.overlay = st.heldExclusively = false;
  for (const std::string& name : st.ledgerTables) {
    if (!tables::NETUSEEXC(rt, name, name)) {
      st.ledgerExclusive = false;
      break;
    }
    focusSchet(rt);
    rt.engine.current().setVerifyKeys(true);
  }
  if (st.ledgerExclusive) return;
  // Closes the tables already opened exclusively before the refusal, so that the loop below opens
  // the full set shared.
  CLOSELEDGER(rt);
  for (const std::string& name : st.ledgerTables) {
    if (!tables::NETUSE(rt, name, name)) {
      // Every later step writes to all ten tables.
      throw xbase::Error("open for the rebuild", rt.engine.resolve(name + ".dbf"),
                         "the ledger table is missing or refused even for shared use");
    }
    focusSchet(rt);
    rt.engine.current().setVerifyKeys(true);
  }
}

void CLOSELEDGER(Rt& rt) {
  rt.engine.closeAreas(state(rt).ledgerTables);
}

// Appends to the current area. With the ledger held exclusively it bypasses tables::ADDREC, so
// ROWID has to be filled here, in tables that have that field.
bool ADDREC1(Rt& rt) {
  if (!state(rt).ledgerExclusive) return tables::ADDREC(rt);
  WorkArea& a = rt.engine.current();
  if (!a.append()) return false;
  if (a.fieldPos("ROWID") > 0) a.fieldPut("ROWID", Value(tables::XGUID(rt)));
  return true;
}

bool RECLOCK1(Rt& rt) {
  if (state(rt).ledgerExclusive) return true;
  return tables::RECLOCK(rt);
}

// Counterpart of RECLOCK1, which takes no lock on an exclusive ledger, so there is nothing to
// release then.
bool DBUNLOCK1(Rt& rt) {
  if (!state(rt).ledgerExclusive) rt.engine.current().unlock();
  return true;
}

bool SEMAFORLEDGER(Rt&, bool) { return true; }

bool ISSEMAFORLEDGER(Rt&) { return true; }

void DBCLOSEAREAWITHERASE(Rt& rt) {
  WorkArea& a = rt.engine.current();
  if (!a.used()) return;
  // The path is read while the table is still open. Cutting three characters keeps the dot:
  // "tmp.dbf" becomes "tmp.", to which each extension is added.
  std::string base = a.table().path();
  base.resize(base.size() >= 3 ? base.size() - 3 : 0);
  a.close();
  for (const char* ext : {"dbf", "fpt", "cdx"}) {
    if (platform::fs::exists(base + ext)) platform::fs::remove(base + ext);
  }
}

}  // namespace ledger

// Appending and locking with retries: the protocol shared with the
// accounting application is 30 attempts 0.1 second apart.
#include "tables/util.h"
#include "xbase/core/codepage.h"

namespace tables {

bool ADDREC(Rt& rt) {
  xbase::WorkArea& area = rt.engine.current();
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (area.append()) {
      if (area.fieldPos("ROWID") > 0) area.fieldPut("ROWID", Value(XGUID(rt)));
      const std::string alias = xbase::upper(area.alias());
      if (alias.compare(0, 4, "MAIN") == 0 && area.fieldPos("USER_CODE") > 0 && area.fieldPos("USER_DATE") > 0) {
        // The current user's identifier is not always set; the code stays blank then.
        if (const Value* user = rt.var("V9_USER_IDENT"); user && !user->isNil()) area.fieldPut("USER_CODE", *user);
        area.fieldPut("USER_DATE", Value(rt.today()));
      }
      return true;
    }
    rt.clock->sleepMilliseconds(kLockRetryMs);
  }
  return false;
}

bool RECLOCK(Rt& rt) {
  xbase::WorkArea& area = rt.engine.current();
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (area.rlock()) return true;
    rt.clock->sleepMilliseconds(kLockRetryMs);
  }
  return false;
}

}  // namespace tables

#pragma once
// The working values one rebuild carries from its pass over the journal to
// its carry-forward, totals and finish.
#include <string>

#include "ledger/FMain.h"
#include "platform/clock.h"

namespace ledger::detail {

struct RebuildRun {
  bool full = true;
  Date start;                      // first day erased and written again
  Date end;                        // latest operation date, then the ledger's last month end
  platform::LocalDateTime began;   // for the elapsed time
  uint64_t operations = 0;         // journal rows walked
  xbase::Value savedScope;         // Plan's scope record before the rebuild
  std::string savedPlanOrder;      // Plan's order before the rebuild
  int callerArea = 0;
};

// The second half of the rebuild: end date, carry-forward, totals, clearing
// the change dates, putting back and closing, settings, marker, report.
void finishRebuild(Rt& rt, RebuildRun& run);
// Steps of the second half, on their own for tests.
void carryForward(Rt& rt, const RebuildRun& run);
void writeTotals(Rt& rt);
void clearChangeDates(Rt& rt);
// Before an incremental posting, with no index change queued: takes each
// account's and each analytic key's last live row in the ledger and
// analytic tables of the family ("SLedger", "MLedger") as its latest row.
void takeLatestRows(Rt& rt, const std::string& family, bool monthly);
// Closes the hierarchy work table, if one is open, and erases its files.
void eraseHierarchy(Rt& rt);
// Once the ledger is open for the rebuild, before its first write: lists the
// run's new files in the journal and makes every ledger table and index
// write go where an interruption leaves the ledger usable (see protection.cpp).
void protectLedger(Rt& rt, const RebuildRun& run);
// Once the ledger is closed, everything on disk: its new files replace the
// old ones.
void putLedgerInPlace(Rt& rt);
// A run on overlays, at its end: compares the books computed with the
// ledger's rows and writes only what changed (see write_changes.cpp); the
// ledger tables are closed afterwards.
void writeLedgerChanges(Rt& rt);
// Opens a ledger table as a private overlay, its writes going to the new
// file beside it (shadowPath); held exclusively when asked and possible.
// inMemory keeps the writes in memory instead (for the modest changes
// applied at the end).
void openOverlay(Rt& rt, const std::string& alias, bool exclusive, bool inMemory = false);
// Repairing after a shared run was killed: removes the rows it left half
// written, which the erasure cannot reach (see recovery_sweep.cpp).
void sweepHalfWrittenRows(Rt& rt);
// The name of the new file that replaces `path` (same directory).
std::string shadowPath(const std::string& path);
// The name of the patch file for `path` (same directory).
std::string patchPath(const std::string& path);
// The name of a file without its directory.
std::string fileNameOf(const std::string& path);

}  // namespace ledger::detail

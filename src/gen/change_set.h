#pragma once
// A random change set applied to a databank as the accounting application
// applies its edits: operations added, altered and deleted in the shared
// journal under record locks, each change lowering the changed-operations
// marker and the accounts' change dates through the marker routine.
#include <cstdint>
#include <string>

namespace gen {

struct ChangeSummary {
  int added = 0;
  int altered = 0;
  int deleted = 0;
  std::string marker;  // the marker after the changes, YYYYMMDD or blanks
};

struct ChangeOptions {
  bool lastMonthOnly = false;  // every change falls in the latest month of the journal
  // Besides the random changes, one operation is added for the first and
  // one for the last non-group account of the chart's order, so that the
  // accounts at both ends of the ledger's order are rebuilt.
  bool touchOrderEnds = false;
};

// Throws xbase::Error when the databank cannot be opened for the changes.
ChangeSummary applyChangeSet(const std::string& dir, uint64_t seed, const ChangeOptions& options);
ChangeSummary applyChangeSet(const std::string& dir, uint64_t seed, bool lastMonthOnly = false);

}  // namespace gen

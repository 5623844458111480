#pragma once
// One side of an operation as the turnover posting writes it into either
// family: everything it reads from the journal row, the chart and the
// hierarchy work table, gathered once so that the daily and the monthly
// family can be posted apart, even on different threads.
#include <array>
#include <string>

#include "ledger/FMain.h"

namespace ledger::detail {

struct SidePosting {
  // Hierarchy levels are numbered as the work table's fields: group f
  // (3..9) is its field Schet<f-1>, posted at level f-2.
  static constexpr int kMaxGroupField = 9;

  Date when;
  double amount = 0;
  bool debit = false;
  int maxLevel = 0;  // the account's MaxLevel in the hierarchy, 0 when absent
  const AccountInfo* info = nullptr;
  std::string account, code, korAccount, korCode;
  std::array<std::string, kMaxGroupField + 1> groups;
  // nullptr where the group is blank or not in the chart: nothing is posted.
  std::array<const AccountInfo*, kMaxGroupField + 1> groupInfo{};
  // Main00's IDMAIN once the daily family has posted the side (which gives
  // the operation one when it had none); read by the monthly poster.
  std::string operationId;
};

// Posts the side into the daily (SLedger) or the monthly (MLedger) family:
// the account, then every group above it, each change handed up.
void postSide(Rt& rt, const SidePosting& side, bool monthly);

}  // namespace ledger::detail

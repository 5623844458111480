#pragma once
// One side of an operation as the turnover posting writes it into either
// family: everything it reads from the journal row, the chart and the
// hierarchy work table, gathered once so that the families, and within a
// family the rows and the correspondence, can be posted apart, even on
// different threads. Each of those parts writes its own tables.
#include <optional>
#include <string>
#include <string_view>

#include "ledger/FMain.h"

namespace ledger::detail {

struct SidePosting {
  Date when;
  double amount = 0;
  bool debit = false;
  const AccountInfo* info = nullptr;
  const AccountGroups* groups = nullptr;
  std::string account, code, korAccount, korCode;
  // Main00's IDMAIN, for the links written on the second posting thread.
  std::string operationId;
  // The account's row in the daily and in the monthly family, once
  // postSide has written it there.
  WrittenRow row, monthlyRow;
};

// Posts the side into the daily (SLedger) or the monthly (MLedger) family:
// the account's row with its correspondence rows and links, then every
// group's row above it, each change handed up. With `rowsOnly` the
// correspondence is left to postCorrespondence, and the account's row goes
// to *rowsOnly for it.
void postSide(Rt& rt, const SidePosting& side, bool monthly, WrittenRow* rowsOnly = nullptr);
// The account's correspondence rows and links in one family, under the row
// postSide handed out for it (row or monthlyRow).
void postCorrespondence(Rt& rt, const SidePosting& side, bool monthly);

// The correspondence row of the row `parent` (of the family's ledger table,
// "SLedger" or "MLedger", an account's row of `info`) against the other
// side's account, and for a code pair its analytic correspondence row, each
// with its link to the operation.
void writeCorrespondence(Rt& rt, std::string_view family, bool monthly, const AccountInfo& info,
                         const WrittenRow& parent, std::string_view korAccount, const std::string& ownCode,
                         std::optional<std::string_view> korCode, double amount, bool debit);

}  // namespace ledger::detail

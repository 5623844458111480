#pragma once
// The trial balance as text for people (aligned columns, thousands grouped,
// code page 1251 like the tables) and as CSV for spreadsheets (";" between
// fields, decimal comma, UTF-8 with a byte-order mark, one header line).
#include <cstdint>
#include <string>

#include "balance_ledger.h"

namespace dbftool {

// Hundredths as "-1 234 567,89": `group` between thousands ('\0' for none).
std::string formatAmount(int64_t cents, char group);

// Lines end with "\n"; the text is 1251 bytes.
std::string renderBalanceText(const TrialBalance& balance);
// Lines end with "\r\n".
std::string renderBalanceCsv(const TrialBalance& balance);

}  // namespace dbftool

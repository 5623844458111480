#pragma once
// The trial balance of a databank, read from its monthly ledger: per
// account the opening balance of the period, its turnovers and its closing
// balance as the ledger rows present them, with the accounts' analytic codes
// and the category totals the rebuild writes.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbftool {

// A month as year * 12 + (month - 1).
using MonthIndex = int;

// "YYYY-MM" -> its month; nullopt for anything else.
std::optional<MonthIndex> parseMonth(const std::string& text);
std::string monthText(MonthIndex month);

// Opening debit and credit, debit and credit turnover, closing debit and
// credit, in hundredths.
struct Amounts {
  std::array<int64_t, 6> cents{};
  Amounts& operator+=(const Amounts& other);
  bool zero() const;
};

struct BalanceRequest {
  std::string dir;
  std::optional<MonthIndex> from, to;  // absent: the ledger's first / last month
  int depth = 0;                       // deepest level shown; 0: all
  std::string accountPrefix;           // 1251; only accounts whose code begins with it
  bool analytics = false;
};

struct BalanceLine {
  enum class Kind { Account, Analytic, CategoryTotal, GrandTotal };
  Kind kind = Kind::Account;
  std::string account;  // 1251, as stored, trailing blanks cut; the category of a total
  std::string code;     // analytic code (Analytic lines)
  std::string name;     // from the chart of accounts (Account lines)
  int level = 1;        // the ledger's level of the account; 0 for totals
  Amounts amounts;
};

struct TrialBalance {
  bool ledgerEmpty = false;                  // the monthly ledger has no row at all
  MonthIndex firstMonth = 0, lastMonth = 0;  // the months the ledger holds
  MonthIndex from = 0, to = 0;               // the period shown
  bool periodEmpty = false;                  // no ledger row is dated in the period
  std::vector<BalanceLine> lines;            // accounts in code order, then the totals
};

// A databank that cannot be read: the message names the file and the fault.
class BalanceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TrialBalance readTrialBalance(const BalanceRequest& request);

}  // namespace dbftool

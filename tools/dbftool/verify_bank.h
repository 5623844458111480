#pragma once
// The databank as `dbftool verify` holds it in memory: the chart with each
// account's group accounts, the journal reduced to turnovers per account
// and month and to the links each operation should have, and one ledger
// family (monthly or daily) at a time.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "verify_findings.h"
#include "verify_scan.h"

namespace dbftool::verify {

struct Account {
  std::string code;       // as the chart (or the first ledger row) holds it
  std::string upperCode;  // 16 characters, upper case
  char status = ' ';      // '0' group account, '1' posting, other values other accounts
  bool analytic = false;
  bool inChart = true;    // false: met only in the ledger
  std::vector<int> groups;  // the group accounts above it, outermost first

  bool isGroup() const { return status == '0'; }
  // A posting moves the closing balance of the account's own row: its
  // amount directly (status "1") or through the analytic row. Other
  // accounts take the turnover and keep their balance.
  bool movesBalance() const { return analytic || status == '1'; }
};

class Chart {
 public:
  // plan_sch: its live rows; the first row of a code counts.
  static Chart load(const std::string& dir);

  // The chart account of a code in any case; -1 when the chart lacks it.
  int find(std::string_view code) const;
  // The same, adding an account outside the chart for a code it lacks.
  int findOrAdd(std::string_view code);

  const Account& operator[](int i) const { return accounts_[static_cast<size_t>(i)]; }
  int size() const { return static_cast<int>(accounts_.size()); }

 private:
  int lookup(std::string_view code) const;  // -1 when unknown
  std::vector<Account> accounts_;
  std::unordered_map<std::string, int> byUpper_;
  mutable std::unordered_map<std::string, int> byText_;  // codes as met, for speed
};

// The period start CURR_BEG from ini/global_v (0 when it is not there).
int periodStart(const std::string& dir);

struct Turnover {
  int64_t debit = 0, credit = 0;
};

inline uint64_t accountMonth(int account, int month) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(account)) << 32) | static_cast<uint32_t>(month);
}

// One live operation as far as its links go.
struct OperationLinks {
  Key id;
  int expected = 0;  // links per family: one per posted side, two where a code is given
  uint32_t recno = 0;
  int date = 0;
};

struct Journal {
  // (account, month) -> the turnover the live operations post to the account.
  std::unordered_map<uint64_t, Turnover> turnover;
  // Every live operation with an identifier, sorted by identifier.
  std::vector<OperationLinks> operations;
  size_t count = 0;
};

// main: live operations; an operation that posts and has no identifier is a finding.
Journal loadJournal(const std::string& dir, const Chart& chart, Findings& findings);

struct Balance {
  int64_t openDebit = 0, openCredit = 0, debit = 0, credit = 0, closeDebit = 0, closeCredit = 0;
  int64_t netOpen() const { return openDebit - openCredit; }
  int64_t netClose() const { return closeDebit - closeCredit; }
};

struct LedgerRow {
  Key id;
  int account = -1;
  int date = 0;
  Balance b;
  char status = ' ';
  char level = ' ';
  int category = -1;  // monthly rows: index into Family::categories
  uint32_t recno = 0;
};

struct AnalyticRow {
  int account = -1;
  int code = -1;  // index into Family::codes
  int date = 0;
  Balance b;
  uint32_t recno = 0;
};

struct Family {
  bool monthly = true;
  std::vector<LedgerRow> rows;    // account rows, sorted by account, date, record
  std::vector<LedgerRow> totals;  // monthly total rows
  std::vector<AnalyticRow> analytic;  // sorted by account, code, date, record
  // The identifier of every row with its position in `rows` (-1 for a
  // total row), sorted by identifier.
  std::vector<std::pair<Key, int>> rowIds;
  std::vector<std::string> categories, codes;  // as first met
  size_t rowCount = 0;  // live rows read: ledger and analytic rows

  Where ledger() const { return monthly ? Where::MLedger : Where::SLedger; }
  Where analyticTable() const { return monthly ? Where::MLedgerA : Where::SLedgerA; }
  Where corr() const { return monthly ? Where::MLedgerK : Where::SLedgerK; }
  Where corrAnalytic() const { return monthly ? Where::MLedgerKA : Where::SLedgerKA; }
  Where links() const { return monthly ? Where::MLedgerM : Where::SLedgerM; }
  const char* prefix() const { return monthly ? "mledger" : "sledger"; }
};

// The family's ledger and analytic rows. Rows of accounts the chart lacks
// are findings (total rows aside).
Family loadFamily(const std::string& dir, bool monthly, Chart& chart, Findings& findings);

// The total-row prefix of ledger codes, code page 1251.
const std::string& totalPrefix();

}  // namespace dbftool::verify

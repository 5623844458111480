#pragma once
// What `dbftool verify` reports: one finding per fact that does not hold,
// naming the table, the account (and analytic code), the date, what differs
// and by how much; printed in a stable order.
#include <cstdint>
#include <string>
#include <vector>

namespace dbftool::verify {

// The tables findings name, in the order they are printed.
enum class Where {
  MLedger, MLedgerA, MLedgerK, MLedgerKA, MLedgerM,
  SLedger, SLedgerA, SLedgerK, SLedgerKA, SLedgerM,
  Main,
};
const char* tableName(Where w);

struct Finding {
  Where where = Where::MLedger;
  std::string account;  // table bytes (code page 1251), as the row holds it
  std::string code;     // analytic code, when the row has one
  int date = 0;         // YYYYMMDD; 0 when the finding has none
  std::string what;     // what differs, in words
  // For amounts: the ledger's figure and the figure it should have, and
  // where that comes from ("journal", "daily rows", ...).
  bool hasAmounts = false;
  int64_t actual = 0, expected = 0;
  std::string basis;
  uint32_t recno = 0;  // the record, where one row is meant
};

class Findings {
 public:
  void add(Finding f) { list_.push_back(std::move(f)); }
  // An amount that differs; nothing when the two are equal.
  void amount(Where w, const std::string& account, const std::string& code, int date, const std::string& what,
              int64_t actual, int64_t expected, const std::string& basis, uint32_t recno = 0);
  void fact(Where w, const std::string& account, const std::string& code, int date, const std::string& what,
            uint32_t recno = 0);

  size_t size() const { return list_.size(); }
  // Sorted: by table, account, date, code, text.
  std::vector<Finding> sorted() const;

 private:
  std::vector<Finding> list_;
};

// Hundredths as "-1234.56".
std::string showAmount(int64_t cents);

// One finding as a line (table text left in code page 1251, no newline).
std::string findingLine(const Finding& f);

}  // namespace dbftool::verify

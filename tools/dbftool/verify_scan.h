#pragma once
// Reading one table of a databank for `dbftool verify`: opened shared and
// read-only, visited once in record order, live records only, with fields
// taken straight from the record bytes (ledger tables hold millions of rows).
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "xbase/dbf/table.h"

namespace dbftool::verify {

// The databank cannot be read: a table missing, held exclusively, damaged
// or without a field the check needs. The text names the file and the fault.
class BankError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Record identifiers as keys: the field's text without trailing blanks,
// padded to 24 bytes (identifiers are 22 characters).
using Key = std::array<char, 24>;
Key makeKey(std::string_view text);
bool blankKey(const Key& k);
std::string keyText(const Key& k);

// Dates as the number YYYYMMDD (0 for the empty date) and months as YYYYMM.
int monthOf(int date);
int monthEnd(int month);            // YYYYMMDD of the month's last day
int nextMonth(int month);
std::string showDate(int date);     // "dd.mm.yyyy", "(no date)" for 0

class TableScan {
 public:
  // dir/<name>.dbf, the name in any case. Throws BankError when the table
  // cannot be opened.
  TableScan(const std::string& dir, const std::string& name);
  ~TableScan();

  // The field's position; throws BankError when the table lacks it.
  int field(std::string_view name) const;
  bool hasField(std::string_view name) const;

  // Moves to the next live (not delete-marked) record; false at the end.
  bool next();
  uint32_t recno() const { return recno_; }
  uint32_t count() const { return count_; }

  std::string_view text(int f) const;
  int64_t cents(int f) const;  // a number field in hundredths
  int date(int f) const;       // YYYYMMDD, 0 when empty or not a date
  bool logical(int f) const;
  const std::string& name() const { return name_; }

 private:
  bool fill();  // reads the next block of records

  std::string name_;  // as shown in findings: "mledger", "ini/global_v", ...
  std::unique_ptr<xbase::Table> table_;  // the layout, checked as the engine opens it
  std::unique_ptr<platform::File> file_;  // the records, read a block at a time
  std::vector<uint8_t> block_;
  uint32_t blockFirst_ = 1, blockCount_ = 0;  // records held in block_
  const uint8_t* record_ = nullptr;
  uint32_t recno_ = 0;
  uint32_t count_ = 0;
};

}  // namespace dbftool::verify

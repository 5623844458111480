/*
 * Reads a DBF table forward, one live record at a time, and holds the helpers for identifiers and
 * dates. The table object supplies field layout and record count, while a second handle on the
 * same file fills a block of whole records that next() steps through. The field getters read the
 * current record, so they need a next() that returned true, and a view from text() lasts only
 * until the block is refilled.
 */
#include "verify_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/fs.h"
#include "xbase/core/date.h"
#include "xbase/dbf/field_codec.h"

namespace dbftool::verify {

// Pads or cuts the text to the fixed key length, so trailing blanks make no difference when
// identifiers are compared or sorted. Leading blanks stay significant, and blank text gives an
// all-blank key.
Key makeKey(std::string_view text) {
  Key k;
  k.fill(' ');
  const size_t end = text.find_last_not_of(' ');
  if (end != std::string_view::npos) std::copy_n(text.begin(), std::min(end + 1, k.size()), k.begin());
  return k;
}

bool blankKey(const Key& k) {
  return std::all_of(k.begin(), k.end(), [](char c) { return c == ' '; });
}

std::string keyText(const Key& k) {
  std::string s(k.begin(), k.end());
  // For an all-blank key the search returns npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int monthOf(int date) { return date / 100; }

int monthEnd(int month) {
  const int y = month / 100, m = month % 100;
  const xbase::Date d = xbase::eom(xbase::makeDate(y, m, 1));
  // A month that makes no date keeps day 00, so monthOf() still gives the month back.
  if (d.empty()) return month * 100;
  return month * 100 + xbase::day(d);
}

// Months are YYYYMM, so December has to step the year: 202412 becomes 202501.
int nextMonth(int month) { return month % 100 >= 12 ? (month / 100 + 1) * 100 + 1 : month + 1; }

std::string showDate(int date) {
  if (date == 0) return "(no date)";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", date % 100, date / 100 % 100, date / 10000);
  return buf;
}

TableScan::TableScan(const std::string& dir, const std::string& name) : name_(name) {
  const std::string path = platform::fs::resolvePath(dir + "/" + name + ".dbf", true);
  platform::OpenStatus status = platform::OpenStatus::Ok;
  try {
    table_ = xbase::Table::open(path, platform::OpenMode::SharedReadOnly, &status);
  } catch (const std::exception& e) {
    throw BankError(e.what());
  }
  if (!table_) {
    throw BankError(path + ": " +
                    (status == platform::OpenStatus::NotFound ? "no such table"
                                                              : "cannot be opened (held exclusively or not accessible)"));
  }
  count_ = table_->recordCount();
  // The same file once more for reading many records at a time: one read
  // per record would spend more time in the system than in the checks.
  platform::File::OpenResult opened = platform::File::open(path, platform::OpenMode::SharedReadOnly);
  if (!opened) throw BankError(path + ": cannot be opened (" + opened.message + ")");
  file_ = std::move(opened.file);
  constexpr size_t kBlockBytes = 1 << 20;
  // A whole number of records, so none is split between two reads: at 300 bytes a record the block
  // holds 3495 of them, 1048500 bytes.
  block_.resize(std::max<size_t>(kBlockBytes / table_->recordLength(), 1) * table_->recordLength());
}

TableScan::~TableScan() = default;

bool TableScan::hasField(std::string_view name) const { return table_->fieldIndex(name) >= 0; }

int TableScan::field(std::string_view name) const {
  const int i = table_->fieldIndex(name);
  if (i < 0) throw BankError(table_->path() + ": no field " + std::string(name));
  return i;
}

// recno_ is the number of the last record passed and so also the zero-based index of the next.
// After 3495 records the read starts 3495 lengths past the header and blockFirst_ becomes 3496.
bool TableScan::fill() {
  const uint16_t length = table_->recordLength();
  blockFirst_ = recno_ + 1;
  const uint32_t wanted = std::min<uint32_t>(count_ - recno_, static_cast<uint32_t>(block_.size() / length));
  size_t got = 0;
  try {
    got = file_->readAt(table_->headerLength() + static_cast<uint64_t>(recno_) * length, block_.data(),
                        static_cast<size_t>(wanted) * length);
  } catch (const std::exception& e) {
    throw BankError(e.what());
  }
  // The division drops a record cut short. Fewer whole records than wanted is an error, because
  // the checks would otherwise take part of a table for all of it.
  blockCount_ = static_cast<uint32_t>(got / length);
  if (blockCount_ < wanted)
    throw BankError(table_->path() + ": the file ends inside record " + std::to_string(blockFirst_ + blockCount_) +
                    " of the " + std::to_string(count_) + " its header counts");
  return blockCount_ > 0;
}

bool TableScan::next() {
  // The count read at the start: rows another user appends meanwhile are
  // not part of this check.
  while (recno_ < count_) {
    // Refills once the next record lies past the block: with blockFirst_ 1 and 3495 records
    // loaded, that is at record 3496.
    if (recno_ + 1 >= blockFirst_ + blockCount_ && !fill()) return false;
    ++recno_;
    record_ = block_.data() + static_cast<size_t>(recno_ - blockFirst_) * table_->recordLength();
    // An asterisk in the first byte marks a deleted record. It is skipped but still counted, so
    // record numbers in findings match the positions in the file.
    if (record_[0] != '*') return true;
  }
  return false;
}

std::string_view TableScan::text(int f) const {
  const auto& d = table_->fields()[static_cast<size_t>(f)];
  return {reinterpret_cast<const char*>(record_) + d.offset, d.len};
}

int64_t TableScan::cents(int f) const {
  const auto& d = table_->fields()[static_cast<size_t>(f)];
  const std::string_view s = text(f);
  if ((d.type == 'N' || d.type == 'F') && d.dec <= 2) {
    // The common form: blanks, an optional minus, digits, a point and the
    // decimals. Anything else goes the general way below.
    size_t i = s.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    const bool negative = s[i] == '-';
    if (negative) ++i;
    int64_t whole = 0, fraction = 0;
    // -1 until the point is met, then the number of decimals read. "12.5" gives whole 12, fraction
    // 5 and one decimal; the padding below makes that 50, and the result 1250.
    int decimals = -1;
    bool plain = i < s.size();
    for (; i < s.size() && plain; ++i) {
      const char c = s[i];
      if (c >= '0' && c <= '9') {
        if (decimals < 0) whole = whole * 10 + (c - '0');
        else if (decimals < 2) fraction = fraction * 10 + (c - '0'), ++decimals;
        else plain = false;
      } else if (c == '.' && decimals < 0) {
        decimals = 0;
      } else {
        plain = false;
      }
    }
    if (plain) {
      for (int k = std::max(decimals, 0); k < 2; ++k) fraction *= 10;
      const int64_t v = whole * 100 + fraction;
      return negative ? -v : v;
    }
  }
  // Reached by other field types, more than two decimals or unusual text. The value is rounded to
  // the nearest hundredth; what does not decode to a number counts as 0.
  const xbase::Value v = xbase::decodeField(d, record_);
  return v.isNumber() ? std::llround(v.number() * 100.0) : 0;
}

// Gives YYYYMMDD as a number, or 0 for a blank field, a non-digit or a month or day out of range,
// so callers need to test only for 0.
int TableScan::date(int f) const {
  const std::string_view s = text(f);
  if (s.size() < 8) return 0;
  int v = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  const int month = v / 100 % 100, day = v % 100;
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? v : 0;
}

bool TableScan::logical(int f) const {
  const char c = text(f).empty() ? ' ' : text(f)[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

}  // namespace dbftool::verify

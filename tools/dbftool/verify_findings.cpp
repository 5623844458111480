/*
 * Collects findings, puts them in order and turns each into a line of text. amount() drops equal
 * figures and passes the rest to fact(), which appends the finding; amount() then completes that
 * last element. sorted() returns an ordered copy and leaves the collected list as it was.
 */
#include "verify_findings.h"

#include <algorithm>
#include <tuple>

#include "verify_scan.h"
#include "xbase/core/codepage.h"

namespace dbftool::verify {

const char* tableName(Where w) {
  // Indexed by the enum value, so the names must keep the order of Where.
  static const char* const names[] = {"mledger", "mledgera", "mledgerk", "mledgerka", "mledgerm", "sledger",
                                      "sledgera", "sledgerk", "sledgerka", "sledgerm", "main"};
  return names[static_cast<int>(w)];
}

void Findings::amount(Where w, const std::string& account, const std::string& code, int date,
                      const std::string& what, int64_t actual, int64_t expected, const std::string& basis,
                      uint32_t recno) {
  if (actual == expected) return;
  fact(w, account, code, date, what, recno);
  Finding& f = list_.back();
  f.hasAmounts = true;
  f.actual = actual;
  f.expected = expected;
  f.basis = basis;
}

void Findings::fact(Where w, const std::string& account, const std::string& code, int date, const std::string& what,
                    uint32_t recno) {
  Finding f;
  f.where = w;
  f.account = account;
  f.code = code;
  f.date = date;
  f.what = what;
  f.recno = recno;
  list_.push_back(std::move(f));
}

std::vector<Finding> Findings::sorted() const {
  using SortKey = std::tuple<int, std::string, int, std::string, std::string, uint32_t>;
  // The upper-cased keys are built once per finding instead of in every comparison; the position
  // beside each key leads back to its finding.
  std::vector<std::pair<SortKey, size_t>> keys;
  keys.reserve(list_.size());
  for (size_t i = 0; i < list_.size(); ++i) {
    const Finding& f = list_[i];
    keys.emplace_back(SortKey{static_cast<int>(f.where), xbase::upper(f.account), f.date, xbase::upper(f.code), f.what,
                              f.recno},
                      i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Finding> out;
  out.reserve(list_.size());
  for (const auto& k : keys) out.push_back(list_[k.second]);
  return out;
}

std::string showAmount(int64_t cents) {
  const bool negative = cents < 0;
  // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart.
  // For -1205, v is 1205 and the remainder 5 gets a leading zero, giving "-12.05".
  const uint64_t v = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string fraction = std::to_string(v % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(v / 100) + "." + fraction;
}

namespace {

std::string trimmed(const std::string& s) {
  const size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

}  // namespace

std::string findingLine(const Finding& f) {
  std::string line = tableName(f.where);
  if (!trimmed(f.account).empty()) line += " " + trimmed(f.account);
  if (!trimmed(f.code).empty()) line += " [" + trimmed(f.code) + "]";
  if (f.date) line += " " + showDate(f.date);
  line += ": " + f.what;
  if (f.hasAmounts) {
    // The difference is actual minus expected, so a shortfall carries a minus: 100.00 against
    // 120.00 is off by -20.00.
    line += " " + showAmount(f.actual) + ", expected " + showAmount(f.expected) + " (" + f.basis + "), off by " +
            showAmount(f.actual - f.expected);
  }
  if (f.recno) line += " [record " + std::to_string(f.recno) + "]";
  return line;
}

}  // namespace dbftool::verify

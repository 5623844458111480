/*
 * Turns the lines of a finished `TrialBalance` into an aligned table or a semicolon-separated
 * file, leaving delivery to the caller. The text form passes over the lines twice, once to measure
 * the columns and once to write them, while the CSV form needs a single pass. Both keep the order
 * in which the lines arrive and write amounts through `formatAmount`, from whole cents, so no
 * floating-point rounding enters here.
 */
#include "balance_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "balance_text.h"

namespace dbftool {

namespace {

// Applies to the text table only, where longer names are cut; the CSV carries them whole.
constexpr size_t kNameWidth = 40;
constexpr size_t kIndent = 2;

// Analytic codes sit one step deeper than their account: at level 2 the account is indented by 2
// blanks and its codes by 4. The `std::max` calls keep a level of 0 or less from becoming a huge
// unsigned count.
std::string caption(const BalanceLine& line) {
  switch (line.kind) {
    case BalanceLine::Kind::Account:
      return std::string(kIndent * static_cast<size_t>(std::max(line.level - 1, 0)), ' ') + line.account;
    case BalanceLine::Kind::Analytic:
      return std::string(kIndent * static_cast<size_t>(std::max(line.level, 1)), ' ') +
             (line.code.empty() ? std::string("(no code)") : line.code);
    case BalanceLine::Kind::CategoryTotal:
      return "Total " + (line.account.empty() ? std::string("(no category)") : line.account);
    case BalanceLine::Kind::GrandTotal:
      return "Grand total";
  }
  return {};
}

std::string padRight(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Text longer than `width` comes back uncut, so callers have to measure the column first.
std::string padLeft(const std::string& s, size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// An odd blank goes to the right: "ab" in width 5 gets one blank before and two after.
std::string centred(const std::string& s, size_t width) {
  if (s.size() >= width) return s;
  const size_t left = (width - s.size()) / 2;
  return std::string(left, ' ') + s + std::string(width - s.size() - left, ' ');
}

// For an all-blank string the search gives npos, which plus 1 wraps to 0, and everything is
// erased.
void rtrimInPlace(std::string& s) { s.erase(s.find_last_not_of(' ') + 1); }

bool isTotal(const BalanceLine& line) {
  return line.kind == BalanceLine::Kind::CategoryTotal || line.kind == BalanceLine::Kind::GrandTotal;
}

// A field is quoted only if it holds a separator, a quote or a line break, and inner quotes are
// doubled: a"b becomes "a""b".
std::string csvField(const std::string& utf8) {
  if (utf8.find_first_of(";\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string formatAmount(int64_t cents, char group) {
  const bool negative = cents < 0;
  // Negating as unsigned avoids signed overflow for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const std::string whole = std::to_string(magnitude / 100);
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A separator goes wherever a multiple of three digits remains: 1234567 is split before the
    // digits at index 1 and 4, giving 1 234 567.
    if (group && i > 0 && (whole.size() - i) % 3 == 0) out += group;
    out += whole[i];
  }
  const uint64_t fraction = magnitude % 100;
  out += ',';
  // Writing the two digits separately keeps the leading zero, so 5 cents read 0,05.
  out += static_cast<char>('0' + fraction / 10);
  out += static_cast<char>('0' + fraction % 10);
  return negative ? "-" + out : out;
}

// Widths are counted in bytes, which matches the columns only while each character is one byte.
// Conversion to another encoding therefore has to follow the layout.
std::string renderBalanceText(const TrialBalance& balance) {
  static const std::array<std::string, 3> groups = {"Opening balance", "Turnover", "Closing balance"};
  size_t codeWidth = std::string("Account").size(), nameWidth = 0, amountWidth = std::string("Credit").size();
  for (const BalanceLine& line : balance.lines) {
    codeWidth = std::max(codeWidth, caption(line).size());
    nameWidth = std::max(nameWidth, std::min(line.name.size(), kNameWidth));
    // Zero amounts are printed as blanks, so they must not widen the column.
    for (int64_t c : line.amounts.cents)
      if (c != 0) amountWidth = std::max(amountWidth, formatAmount(c, ' ').size());
  }
  nameWidth = std::max(nameWidth, std::string("Name").size());
  // Each pair of columns is at least as wide as its heading.
  amountWidth = std::max(amountWidth, (groups[0].size() + 1) / 2);
  // A heading spans two amount columns and the two blanks between them. "Opening balance" has 15
  // characters, so a column is at least 8 wide and a pair at least 18.
  const size_t pairWidth = 2 * amountWidth + 2;

  std::string out = "Trial balance " + monthText(balance.from) + " to " + monthText(balance.to) + "\n";
  std::string head1 = std::string(codeWidth + 1 + nameWidth, ' ');
  std::string head2 = padRight("Account", codeWidth) + " " + padRight("Name", nameWidth);
  for (const std::string& g : groups) {
    head1 += "  " + centred(g, pairWidth);
    head2 += "  " + padLeft("Debit", amountWidth) + "  " + padLeft("Credit", amountWidth);
  }
  rtrimInPlace(head1);
  out += head1 + "\n" + head2 + "\n";
  const std::string rule(head2.size(), '-');
  out += rule + "\n";

  bool inTotals = false;
  for (const BalanceLine& line : balance.lines) {
    // Relies on all totals following the accounts: the rule is drawn once, before the first total.
    // The grand total gets a further rule of its own.
    if (isTotal(line) && !inTotals) {
      out += rule + "\n";
      inTotals = true;
    }
    if (line.kind == BalanceLine::Kind::GrandTotal) out += rule + "\n";
    std::string row = padRight(caption(line), codeWidth) + " " + padRight(line.name.substr(0, kNameWidth), nameWidth);
    for (size_t i = 0; i < 6; ++i) {
      const int64_t c = line.amounts.cents[i];
      row += "  " + padLeft(c == 0 ? std::string() : formatAmount(c, ' '), amountWidth);
    }
    // Blank amounts at the end of a row would otherwise leave trailing spaces.
    rtrimInPlace(row);
    out += row + "\n";
  }
  return out;
}

std::string renderBalanceCsv(const TrialBalance& balance) {
  // The UTF-8 byte-order mark has to be the very first bytes of the output.
  std::string out = "\xEF\xBB\xBF";
  out +=
      "Account;Analytic code;Name;Level;Opening debit;Opening credit;Debit turnover;Credit turnover;"
      "Closing debit;Closing credit\r\n";
  for (const BalanceLine& line : balance.lines) {
    std::string account = line.account;
    if (line.kind == BalanceLine::Kind::CategoryTotal) account = "Total " + line.account;
    if (line.kind == BalanceLine::Kind::GrandTotal) account = "Grand total";
    // Texts are converted before quoting, because `csvField` works on UTF-8. Total lines carry
    // level 0.
    std::string row = csvField(ansiToUtf8(account)) + ";" + csvField(ansiToUtf8(line.code)) + ";" +
                      csvField(ansiToUtf8(line.name)) + ";" + std::to_string(line.level);
    // Unlike in the text table, zeros are written out as 0,00, and no thousands separator is used.
    for (int64_t c : line.amounts.cents) row += ";" + formatAmount(c, '\0');
    out += row + "\r\n";
  }
  return out;
}

}  // namespace dbftool

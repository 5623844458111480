// Group rows and total rows of the monthly ledger against the rows they sum.
#include <array>
#include <map>
#include <unordered_map>

#include "verify_checks.h"

namespace dbftool::verify {

namespace {

// Rows are sorted by account, date and record, so repeated rows lie side by side and a look at the
// row before is enough. The one with the lowest record number counts; the later ones would inflate
// the sums.
bool repeats(const std::vector<LedgerRow>& rows, size_t i) {
  return i > 0 && rows[i - 1].account == rows[i].account && rows[i - 1].date == rows[i].date;
}

struct Beneath {
  int64_t debit = 0, credit = 0;
  int64_t movement = 0;  // how far the postings beneath move the balance
  int64_t opening = 0;   // the net openings of the rows beneath
};

}  // namespace

// Sums the rows of the accounts beneath into their groups, adds what the journal posts to groups
// directly, then compares each group row with its sum. A compared sum is erased, so whatever is
// left at the end belongs to a group and month without a row.
void checkGroups(const Family& monthly, const Chart& chart, const Journal& journal, Findings& out) {
  std::unordered_map<uint64_t, Beneath> beneath;  // (group, month)
  for (size_t i = 0; i < monthly.rows.size(); ++i) {
    const LedgerRow& r = monthly.rows[i];
    const Account& a = chart[r.account];
    // Group rows are no source for the sums: each account adds to all the groups above it at once,
    // so adding an inner group's row to the outer group would count the same postings twice.
    if (repeats(monthly.rows, i) || !a.inChart || a.isGroup()) continue;
    for (int g : a.groups) {
      Beneath& s = beneath[accountMonth(g, monthOf(r.date))];
      s.debit += r.b.debit;
      s.credit += r.b.credit;
      // With debit 300 and credit 100 every group above gains both turnovers, but a movement of
      // 200 only if the account's postings move its balance.
      if (a.movesBalance()) s.movement += r.b.debit - r.b.credit;
      s.opening += r.b.netOpen();
    }
  }
  // An operation may name a group account itself: the group takes the
  // turnover, and its balance moves only where it keeps analytics.
  for (const auto& [key, t] : journal.turnover) {
    // The journal's key holds the account in its upper half and the month in the lower, the same
    // form `beneath` uses, so it serves there unchanged.
    const Account& g = chart[static_cast<int>(key >> 32)];
    if (!g.isGroup()) continue;
    Beneath& s = beneath[key];
    s.debit += t.debit;
    s.credit += t.credit;
    if (g.analytic) s.movement += t.debit - t.credit;
  }
  const std::string basis = "rows of the accounts beneath";
  int previousGroup = -1;
  for (size_t i = 0; i < monthly.rows.size(); ++i) {
    const LedgerRow& r = monthly.rows[i];
    const Account& g = chart[r.account];
    if (repeats(monthly.rows, i) || !g.inChart || !g.isGroup()) continue;
    auto it = beneath.find(accountMonth(r.account, monthOf(r.date)));
    const Beneath s = it == beneath.end() ? Beneath{} : it->second;
    if (it != beneath.end()) beneath.erase(it);
    out.amount(Where::MLedger, g.code, "", r.date, "debit turnover", r.b.debit, s.debit, basis, r.recno);
    out.amount(Where::MLedger, g.code, "", r.date, "credit turnover", r.b.credit, s.credit, basis, r.recno);
    // Nets are compared so that a balance changing sides counts as one movement: from 100 debit to
    // 50 credit is -150.
    out.amount(Where::MLedger, g.code, "", r.date, "balance movement (net closing - opening)",
               r.b.netClose() - r.b.netOpen(), s.movement, basis, r.recno);
    // Later rows open with the row before (checked with every row), so the
    // first row's opening ties the group's balances to the accounts beneath.
    if (r.account != previousGroup)
      out.amount(Where::MLedger, g.code, "", r.date, "opening balance (net) of the group's first row", r.b.netOpen(),
                 s.opening, basis, r.recno);
    previousGroup = r.account;
  }
  std::map<std::pair<std::string, int>, Beneath> missing;  // ordered for stable output
  for (const auto& [key, s] : beneath)
    if (s.debit != 0 || s.credit != 0)
      missing[{chart[static_cast<int>(key >> 32)].upperCode, static_cast<int>(key & 0xFFFFFFFFu)}] = s;
  for (const auto& [key, s] : missing) {
    // The map is keyed by upper-case code so that the order follows the text, not the chart index;
    // find() leads back to the account and its code as the chart holds it.
    const Account& g = chart[chart.find(key.first)];
    out.fact(Where::MLedger, g.code, "", monthEnd(key.second),
             "no row of the group for the month, though the accounts beneath it turn over " + showAmount(s.debit) +
                 " debit and " + showAmount(s.credit) + " credit");
  }
}

// Adds up the level-1 rows by category and month, compares all six figures of each total row with
// that sum, and finally reports the sums that no total row claimed.
void checkTotals(const Family& monthly, const Chart& chart, Findings& out) {
  using Sums = std::array<int64_t, 6>;
  auto sumsOf = [](const Balance& b) -> Sums {
    return {b.openDebit, b.openCredit, b.debit, b.credit, b.closeDebit, b.closeCredit};
  };
  std::map<std::pair<int, int>, Sums> levelOne;  // (category, month)
  for (size_t i = 0; i < monthly.rows.size(); ++i) {
    const LedgerRow& r = monthly.rows[i];
    // The level held in the row decides, whether or not its account is a group or stands in the
    // chart.
    if (repeats(monthly.rows, i) || r.level != '1') continue;
    Sums& s = levelOne[{r.category, monthOf(r.date)}];
    const Sums add = sumsOf(r.b);
    for (size_t k = 0; k < s.size(); ++k) s[k] += add[k];
  }
  static const char* const names[] = {"opening debit", "opening credit", "debit turnover",
                                      "credit turnover", "closing debit", "closing credit"};
  std::map<std::pair<int, int>, const LedgerRow*> seen;
  for (const LedgerRow& t : monthly.totals) {
    const std::string& account = chart[t.account].code;
    const std::string& category = monthly.categories[static_cast<size_t>(t.category)];
    const auto key = std::make_pair(t.category, monthOf(t.date));
    // emplace keeps the first total row when the key is already there. A further one gives a
    // single finding and is not compared, since its figures would only repeat the same trouble.
    if (auto [it, added] = seen.emplace(key, &t); !added) {
      out.fact(Where::MLedger, account, "", t.date,
               "a second total row of the category for the month (the first is record " +
                   std::to_string(it->second->recno) + ")",
               t.recno);
      continue;
    }
    auto it = levelOne.find(key);
    // Without level-1 rows the total is expected to be zero in all six figures.
    const Sums expected = it == levelOne.end() ? Sums{} : it->second;
    const Sums actual = sumsOf(t.b);
    for (size_t k = 0; k < actual.size(); ++k)
      out.amount(Where::MLedger, account, "", t.date, std::string("total ") + names[k], actual[k], expected[k],
                 "level-1 rows of category " + category, t.recno);
  }
  // Unlike a missing group row, a missing total is reported even when its sums are zero. With no
  // row to take a date from, the month's last day stands in: 202403 becomes 20240331.
  for (const auto& [key, s] : levelOne) {
    if (seen.count(key)) continue;
    const std::string& category = monthly.categories[static_cast<size_t>(key.first)];
    out.fact(Where::MLedger, totalPrefix() + category, "", monthEnd(key.second),
             "no total row for category " + category + ", which has level-1 rows in the month");
  }
}

}  // namespace dbftool::verify

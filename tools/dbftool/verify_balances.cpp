// The balance checks of `dbftool verify`: rows, months, turnovers, groups, totals.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "verify_checks.h"

namespace dbftool::verify {

namespace {

// The second and later rows of one account and date (rows are sorted by
// account and date) are findings of their own and left out of the sums.
template <typename Row>
bool repeats(const std::vector<Row>& rows, size_t i) {
  // Looks only at the row just before, which is enough because sorting puts equal keys side by
  // side; a third equal row counts as a repeat too.
  return i > 0 && rows[i - 1].account == rows[i].account && rows[i - 1].date == rows[i].date;
}

bool repeats(const std::vector<AnalyticRow>& rows, size_t i) {
  return i > 0 && rows[i - 1].account == rows[i].account && rows[i - 1].code == rows[i].code &&
         rows[i - 1].date == rows[i].date;
}

// A posting account whose row closes at zero is not carried into the months after it.
bool carriedOn(const LedgerRow& r) { return !(r.status == '1' && r.b.closeDebit == 0 && r.b.closeCredit == 0); }

// Rows of the period start take the opening balances and open afresh,
// whatever earlier rows closed with.
bool opensAfresh(const Family& f, int start, int date) {
  // A monthly row matches on the month of the start, any other row on the exact date; a start of 0
  // means no period start is known, and then nothing opens afresh.
  return start != 0 && (f.monthly ? monthOf(date) == monthOf(start) : date == start);
}

void checkBalance(Findings& out, Where w, const std::string& account, const std::string& code, const Balance& b,
                  int date, uint32_t recno) {
  // Works on net figures: a net opening of 100 with debit 30 and credit 50 must close at a net 80,
  // however the row splits it between the debit and credit columns.
  out.amount(w, account, code, date, "closing balance (net)", b.netClose(), b.netOpen() + b.debit - b.credit,
             "opening + debit - credit turnover", recno);
}

void checkOpening(Findings& out, Where w, const std::string& account, const std::string& code, const Balance& b,
                  const Balance& before, int date, int dateBefore, uint32_t recno) {
  out.amount(w, account, code, date, "opening balance (net)", b.netOpen(), before.netClose(),
             "closing of the row of " + showDate(dateBefore), recno);
}

// Walks the sorted rows once. `last` is the latest row of the current account that is not a
// repeat, and each new row is compared with it for the carried balance and for skipped months.
void checkAccountRows(const Family& f, const Chart& chart, int start, int endDate, Findings& out) {
  const Where w = f.ledger();
  const LedgerRow* last = nullptr;
  // untilMonth is exclusive: a row in March followed by one in June reports April and May, each
  // dated at its month's end.
  auto missingMonths = [&](const LedgerRow& from, int untilMonth) {
    if (from.date == 0) return;  // a row without a date (an operation without one) is carried nowhere
    const Account& a = chart[from.account];
    for (int m = nextMonth(monthOf(from.date)); m < untilMonth; m = nextMonth(m))
      out.fact(w, a.code, "", monthEnd(m),
               "no row for the month: the closing balance " + showAmount(from.b.netClose()) + " of " +
                   showDate(from.date) + " is not carried into it");
  };
  for (size_t i = 0; i < f.rows.size(); ++i) {
    const LedgerRow& r = f.rows[i];
    const Account& a = chart[r.account];
    // A change of account closes the previous one. Its balance should reach the ledger's last
    // month, so the limit passed is the month after endDate's, which makes the last month itself
    // count.
    if (last && last->account != r.account) {
      if (f.monthly && chart[last->account].inChart && carriedOn(*last)) missingMonths(*last, nextMonth(monthOf(endDate)));
      last = nullptr;
    }
    if (repeats(f.rows, i)) {
      out.fact(w, a.code, "", r.date, "a second row for the same account and date (the first is record " +
                                         std::to_string(last->recno) + ")", r.recno);
      // Skipping before `last` is updated keeps it on the first row of the date, so further
      // repeats name that record and the next date is compared with it.
      continue;
    }
    // Group accounts and accounts outside the chart are left out of this arithmetic, but the
    // opening check below still covers them.
    if (a.inChart && !a.isGroup()) {
      if (a.movesBalance())
        checkBalance(out, w, a.code, "", r.b, r.date, r.recno);
      else
        out.amount(w, a.code, "", r.date, "closing balance (net) of an account whose postings leave its balance",
                   r.b.netClose(), r.b.netOpen(), "opening", r.recno);
    }
    if (last && !opensAfresh(f, start, r.date)) {
      checkOpening(out, w, a.code, "", r.b, last->b, r.date, last->date, r.recno);
      // Gaps are reported only for rows after the start month; with no known start every month
      // qualifies.
      const bool afterStartMonth = start == 0 || monthOf(r.date) > monthOf(start);
      if (f.monthly && a.inChart && carriedOn(*last) && afterStartMonth) missingMonths(*last, monthOf(r.date));
    }
    last = &r;
  }
  // No later account follows to trigger the tail check inside the loop, so the last account gets
  // it here.
  if (last && f.monthly && chart[last->account].inChart && carriedOn(*last))
    missingMonths(*last, nextMonth(monthOf(endDate)));
}

// Checks each analytic row by itself and against its predecessor while summing turnovers per
// account and date. The sums are then matched with the account rows, and whatever is left has no
// matching account row.
void checkAnalyticRows(const Family& f, const Chart& chart, int start, Findings& out) {
  const Where w = f.analyticTable();
  std::unordered_map<uint64_t, Turnover> sums;  // (account, date)
  const AnalyticRow* last = nullptr;
  for (size_t i = 0; i < f.analytic.size(); ++i) {
    const AnalyticRow& r = f.analytic[i];
    const Account& a = chart[r.account];
    const std::string& code = f.codes[static_cast<size_t>(r.code)];
    // The balance chain runs per account and code, so a change of either starts a new one.
    if (last && (last->account != r.account || last->code != r.code)) last = nullptr;
    if (repeats(f.analytic, i)) {
      out.fact(w, a.code, code, r.date,
               "a second row for the same account, code and date (the first is record " + std::to_string(last->recno) + ")",
               r.recno);
      continue;
    }
    checkBalance(out, w, a.code, code, r.b, r.date, r.recno);
    if (last && !opensAfresh(f, start, r.date)) checkOpening(out, w, a.code, code, r.b, last->b, r.date, last->date, r.recno);
    // The key packs the account into the high 32 bits and here the full date, not the month, into
    // the low 32.
    Turnover& s = sums[accountMonth(r.account, r.date)];
    s.debit += r.b.debit;
    s.credit += r.b.credit;
    last = &r;
  }
  // Every posting to an account with analytics reaches one of its analytic rows.
  for (size_t i = 0; i < f.rows.size(); ++i) {
    const LedgerRow& r = f.rows[i];
    const Account& a = chart[r.account];
    if (repeats(f.rows, i) || !a.inChart || a.isGroup() || !a.analytic) continue;
    auto it = sums.find(accountMonth(r.account, r.date));
    // An account row without analytic rows compares with zero, so it passes only if it has no
    // turnover itself.
    const Turnover t = it == sums.end() ? Turnover{} : it->second;
    out.amount(f.ledger(), a.code, "", r.date, "debit turnover", r.b.debit, t.debit, "its analytic rows", r.recno);
    out.amount(f.ledger(), a.code, "", r.date, "credit turnover", r.b.credit, t.credit, "its analytic rows", r.recno);
    // Matched sums are removed so that the remainder is exactly the orphans. Rows of groups, of
    // accounts outside the chart or without analytics are skipped above, so their sums stay in.
    if (it != sums.end()) sums.erase(it);
  }
  std::map<std::pair<int, int>, int> orphans;  // (account, date) in a stable order
  for (const auto& [key, t] : sums) orphans.emplace(std::make_pair(static_cast<int>(key >> 32), static_cast<int>(key & 0xFFFFFFFFu)), 0);
  for (const auto& [key, unused] : orphans) {
    const Account& a = chart[key.first];
    out.fact(w, a.code, "", key.second,
             a.analytic ? "analytic rows without their account's row of the date"
                        : "analytic rows of an account that keeps no analytics");
  }
}

}  // namespace

// Category totals count as well as account rows, so a month holding only totals still extends the
// ledger. An empty ledger gives 0.
int ledgerEndDate(const Family& monthly) {
  int end = 0;
  for (const LedgerRow& r : monthly.rows) end = std::max(end, r.date);
  for (const LedgerRow& r : monthly.totals) end = std::max(end, r.date);
  return end;
}

// Both helpers expect the order in which loadFamily sorts the rows; repeats and the predecessor
// checks depend on it.
void checkRows(const Family& f, const Chart& chart, int start, int endDate, Findings& out) {
  checkAccountRows(f, chart, start, endDate, out);
  checkAnalyticRows(f, chart, start, out);
}

namespace {

struct MonthRow {
  Turnover t;
  const LedgerRow* row = nullptr;
};

// (account, month) -> the account's row of the month.
std::unordered_map<uint64_t, MonthRow> monthRows(const Family& monthly) {
  std::unordered_map<uint64_t, MonthRow> rows;
  for (size_t i = 0; i < monthly.rows.size(); ++i) {
    if (repeats(monthly.rows, i)) continue;
    const LedgerRow& r = monthly.rows[i];
    // The stored pointer refers into monthly.rows, so that vector must neither change nor go away
    // while the map is in use.
    rows[accountMonth(r.account, monthOf(r.date))] = {{r.b.debit, r.b.credit}, &r};
  }
  return rows;
}

// Compares turnovers per (account, month) both ways: rows without a
// counterpart compare with zero.
void compareTurnovers(const std::unordered_map<uint64_t, MonthRow>& ledger,
                      const std::unordered_map<uint64_t, Turnover>& other, const Chart& chart,
                      bool (*counts)(const Account&), const std::string& basis, Findings& out) {
  // Both sides are merged under one key, and a side that lacks the key keeps the default turnover.
  // A month found only in `other` is therefore compared too, not just the ledger's own months.
  std::map<uint64_t, std::pair<Turnover, Turnover>> all;  // ordered, for stable output
  for (const auto& [key, m] : ledger)
    if (counts(chart[static_cast<int>(key >> 32)])) all[key].first = m.t;
  for (const auto& [key, t] : other)
    if (counts(chart[static_cast<int>(key >> 32)])) all[key].second = t;
  for (const auto& [key, pair] : all) {
    const auto& [actual, expected] = pair;
    const Account& a = chart[static_cast<int>(key >> 32)];
    const int month = static_cast<int>(key & 0xFFFFFFFFu);
    // A zero turnover in the merged map does not tell a missing row from an idle one, so the
    // ledger is searched again. A missing row is reported at the month's end with record number 0.
    auto it = ledger.find(key);
    const int date = it == ledger.end() ? monthEnd(month) : it->second.row->date;
    const uint32_t recno = it == ledger.end() ? 0 : it->second.row->recno;
    const std::string suffix = it == ledger.end() ? " (the month has no row)" : "";
    out.amount(Where::MLedger, a.code, "", date, "debit turnover" + suffix, actual.debit, expected.debit, basis, recno);
    out.amount(Where::MLedger, a.code, "", date, "credit turnover" + suffix, actual.credit, expected.credit, basis, recno);
  }
}

}  // namespace

void checkJournal(const Family& monthly, const Chart& chart, const Journal& journal, Findings& out) {
  // Group accounts are filtered out on both sides, so a group's ledger turnover is never held
  // against the journal.
  compareTurnovers(
      monthRows(monthly), journal.turnover, chart, [](const Account& a) { return a.inChart && !a.isGroup(); },
      "live journal operations of the month", out);
}

// Folds the days into months before comparing. Every account takes part, groups and those outside
// the chart included. Both families must have been loaded with the same Chart, because accounts
// are matched by its indexes.
void checkDailySums(const Family& monthly, const Family& daily, const Chart& chart, Findings& out) {
  std::unordered_map<uint64_t, Turnover> sums;
  for (size_t i = 0; i < daily.rows.size(); ++i) {
    if (repeats(daily.rows, i)) continue;
    const LedgerRow& r = daily.rows[i];
    Turnover& t = sums[accountMonth(r.account, monthOf(r.date))];
    t.debit += r.b.debit;
    t.credit += r.b.credit;
  }
  compareTurnovers(monthRows(monthly), sums, chart, [](const Account&) { return true; },
                   "daily rows of the month", out);
}

}  // namespace dbftool::verify

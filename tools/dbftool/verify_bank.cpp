/*
 * Loads a databank's chart of accounts, period start, journal and ledger families into memory in
 * the form the checks use. The chart comes first, since the journal and the families refer to
 * accounts by their index in it. Loading a family may append accounts the chart lacks, marked as
 * not in the chart, while the journal only looks accounts up. Rows are sorted here, and the checks
 * rely on that order. Faults that show during loading go straight to the findings.
 */
#include "verify_bank.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "platform/fs.h"
#include "xbase/core/codepage.h"

namespace dbftool::verify {

namespace {

constexpr size_t kCodeWidth = 16;
// A hierarchy row keeps at most this many group accounts; a deeper one
// replaces the innermost kept.
constexpr size_t kMaxGroups = 7;

// Two codes are the same account when these keys match: cut to 16 bytes, padded with blanks and
// upper-cased, so "51" and "51   " agree.
std::string codeKey(std::string_view code) {
  std::string s(code.substr(0, std::min(code.size(), kCodeWidth)));
  s.resize(kCodeWidth, ' ');
  return xbase::upper(s);
}

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// An analytic code as postings use it: trailing blanks and hyphens removed.
std::string_view withoutTrailingHyphens(std::string_view code) {
  // "12-- " becomes "12"; a code of nothing but hyphens becomes empty, which blank() accepts as no
  // code.
  size_t end = code.size();
  while (end > 0 && (code[end - 1] == ' ' || code[end - 1] == '-')) --end;
  return code.substr(0, end);
}

}  // namespace

const std::string& totalPrefix() {
  static const std::string prefix = ANSI(" ИТОГ_").str();
  return prefix;
}

// Caches the result for each exact spelling, misses included, so that repeated codes in large
// tables skip building the key. The cache is written even though the method is const.
int Chart::lookup(std::string_view code) const {
  std::string text(code);
  if (auto it = byText_.find(text); it != byText_.end()) return it->second;
  auto it = byUpper_.find(codeKey(code));
  const int index = it == byUpper_.end() ? -1 : it->second;
  byText_.emplace(std::move(text), index);
  return index;
}

int Chart::find(std::string_view code) const {
  const int i = lookup(code);
  // An account added by findOrAdd has an index but is not in the chart, so it counts as not found
  // here.
  return i >= 0 && accounts_[static_cast<size_t>(i)].inChart ? i : -1;
}

// Gives any code an index, so rows of unknown accounts can still be sorted and checked; inChart =
// false keeps them apart from real accounts.
int Chart::findOrAdd(std::string_view code) {
  const int i = lookup(code);
  if (i >= 0) return i;
  Account a;
  a.code = std::string(code);
  a.upperCode = codeKey(code);
  a.inChart = false;
  const int index = static_cast<int>(accounts_.size());
  accounts_.push_back(std::move(a));
  // `a` has been moved from by now, so the key is read from the stored account.
  byUpper_.emplace(accounts_.back().upperCode, index);
  // Every spelling of the new code met so far now finds it.
  for (auto& [text, known] : byText_)
    if (known < 0 && codeKey(text) == accounts_.back().upperCode) known = index;
  return index;
}

Chart Chart::load(const std::string& dir) {
  Chart chart;
  TableScan t(dir, "plan_sch");
  const int fSchet = t.field("SCHET"), fStatus = t.field("STATUS"), fAnalytic = t.field("ANALIT_Y_N");
  std::unordered_map<std::string, int> groups;  // upper code -> the first group row of that code
  while (t.next()) {
    Account a;
    a.code = std::string(t.text(fSchet));
    a.upperCode = codeKey(a.code);
    const std::string_view status = t.text(fStatus);
    a.status = status.empty() ? ' ' : status[0];
    a.analytic = t.logical(fAnalytic);
    const int index = static_cast<int>(chart.accounts_.size());
    if (a.isGroup()) groups.emplace(a.upperCode, index);
    // The first row of a code wins; a later row with the same key adds no account.
    if (chart.byUpper_.emplace(a.upperCode, index).second) chart.accounts_.push_back(std::move(a));
  }
  // The groups above an account: every group whose code is a prefix of at
  // least two characters of the account's code, up to its first blank.
  for (Account& a : chart.accounts_) {
    // This needs a second pass because a group's row may come after the accounts below it.
    if (a.isGroup()) continue;
    // Prefixes grow from the left, so groups are listed from outermost to innermost: "5101" tries
    // "51", "510" and "5101". A one-character code stops at once on the blank in second place.
    for (size_t p = 2; p <= kCodeWidth && a.upperCode[p - 1] != ' '; ++p) {
      std::string prefix = a.upperCode.substr(0, p);
      prefix.resize(kCodeWidth, ' ');
      auto g = groups.find(prefix);
      if (g == groups.end()) continue;
      // With eight nested groups the list keeps the first six and the eighth.
      if (a.groups.size() < kMaxGroups) a.groups.push_back(g->second);
      else a.groups.back() = g->second;
    }
  }
  return chart;
}

// Returns 0 when the file, the row or a well-formed value is missing, and the checks take 0 as no
// known start.
int periodStart(const std::string& dir) {
  if (!platform::fs::exists(platform::fs::resolvePath(dir + "/ini/global_v.dbf", true))) return 0;
  TableScan t(dir, "ini/global_v");
  const int fName = t.field("NAME"), fValue = t.field("PARAM1");
  while (t.next()) {
    if (t.text(fName).substr(0, 8) != "CURR_BEG") continue;
    std::string_view v = t.text(fValue);
    v = v.substr(0, v.find_last_not_of(' ') + 1);
    // Only exactly eight digits pass, so stoi cannot fail: "20240101  " gives 20240101. The first
    // matching row decides, even when its value is malformed.
    if (v.size() != 8 || v.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return std::stoi(std::string(v));
  }
  return 0;
}

// Adds up turnover per account and month, and counts for each operation how many link rows it
// should have.
Journal loadJournal(const std::string& dir, const Chart& chart, Findings& findings) {
  Journal j;
  TableScan t(dir, "main");
  const int fDate = t.field("DATAOPER"), fDebit = t.field("DT_SCHET"), fCredit = t.field("KT_SCHET"),
            fDebitCode = t.field("DT_CODE"), fCreditCode = t.field("KT_CODE"), fSum = t.field("SUMMA"),
            fId = t.field("IDMAIN");
  j.operations.reserve(t.count());
  while (t.next()) {
    ++j.count;
    const int date = t.date(fDate);
    const int64_t amount = t.cents(fSum);
    int links = 0;
    // One side: the account takes the amount when the chart has it; each
    // posting links the operation to its correspondence row, and once more
    // to its analytic correspondence row when either side names a code.
    auto side = [&](int account, std::string_view code, std::string_view otherCode, bool debit) {
      // A blank code or an account outside the chart arrives as -1 and adds neither turnover nor
      // links.
      if (account < 0) return;
      Turnover& sum = j.turnover[accountMonth(account, monthOf(date))];
      (debit ? sum.debit : sum.credit) += amount;
      const std::string_view own = chart[account].analytic ? withoutTrailingHyphens(code) : code;
      // With both accounts in the chart and no codes the operation expects 2 links; a code on just
      // one side makes it 4, since each side also looks at the other's code.
      links += blank(own) && blank(otherCode) ? 1 : 2;
    };
    const std::string_view debit = t.text(fDebit), credit = t.text(fCredit);
    const std::string_view debitCode = t.text(fDebitCode), creditCode = t.text(fCreditCode);
    side(blank(debit) ? -1 : chart.find(debit), debitCode, creditCode, true);
    side(blank(credit) ? -1 : chart.find(credit), creditCode, debitCode, false);
    const Key id = makeKey(t.text(fId));
    if (blankKey(id) || t.text(fId)[0] == ' ') {
      if (links > 0)
        findings.fact(Where::Main, std::string(debit), "", date,
                      "the operation posts but has no identifier (IDMAIN), so no link can name it", t.recno());
      // The turnover has already been added, so an operation without an identifier still counts in
      // the sums and is missing only from the list of links.
      continue;
    }
    j.operations.push_back({id, links, t.recno(), date});
  }
  // Operations sharing an identifier end up side by side, in record order.
  std::sort(j.operations.begin(), j.operations.end(),
            [](const OperationLinks& a, const OperationLinks& b) { return std::tie(a.id, a.recno) < std::tie(b.id, b.recno); });
  return j;
}

namespace {

int indexOf(std::unordered_map<std::string, int>& index, std::vector<std::string>& shown, std::string_view text) {
  // The size before the insertion is the new entry's index. Spellings that differ only in case
  // share it, and the first one met is kept for display.
  auto [it, added] = index.try_emplace(xbase::upper(text), static_cast<int>(shown.size()));
  if (added) shown.emplace_back(text);
  return it->second;
}

// The order of f is fixed: opening debit and credit, turnover debit and credit, closing debit and
// credit.
Balance readBalance(const TableScan& t, const int (&f)[6]) {
  Balance b;
  b.openDebit = t.cents(f[0]);
  b.openCredit = t.cents(f[1]);
  b.debit = t.cents(f[2]);
  b.credit = t.cents(f[3]);
  b.closeDebit = t.cents(f[4]);
  b.closeCredit = t.cents(f[5]);
  return b;
}

}  // namespace

// Reads the account table and then the analytic one, sorts both, and finally indexes the row
// identifiers.
Family loadFamily(const std::string& dir, bool monthly, Chart& chart, Findings& findings) {
  Family fam;
  fam.monthly = monthly;
  std::unordered_map<std::string, int> categoryIndex, codeIndex;
  {
    TableScan t(dir, fam.prefix());
    const int fId = t.field("ID"), fSchet = t.field("SCHET"), fDate = t.field("DATE"), fCategory = t.field("PSCHET"),
              fStatus = t.field("STATUS"), fLevel = t.field("LEVEL");
    const int amounts[6] = {t.field("DT0"), t.field("KT0"), t.field("DT"), t.field("KT"), t.field("DT1"), t.field("KT1")};
    fam.rows.reserve(t.count());
    std::set<int> reported;
    while (t.next()) {
      ++fam.rowCount;
      LedgerRow r;
      const std::string_view schet = t.text(fSchet);
      r.date = t.date(fDate);
      r.b = readBalance(t, amounts);
      const std::string_view status = t.text(fStatus), level = t.text(fLevel);
      r.status = status.empty() ? ' ' : status[0];
      r.level = level.empty() ? ' ' : level[0];
      r.recno = t.recno();
      r.id = makeKey(t.text(fId));
      if (monthly) r.category = indexOf(categoryIndex, fam.categories, t.text(fCategory));
      // Category totals sit in the same table as the accounts. They are kept in their own list, so
      // the account checks and the finding about unknown accounts don't see them.
      if (monthly && xbase::upper(schet.substr(0, totalPrefix().size())) == xbase::upper(totalPrefix())) {
        r.account = chart.findOrAdd(schet);
        fam.totals.push_back(r);
        continue;
      }
      r.account = chart.findOrAdd(schet);
      // An unknown account is reported once, at its first record, however many rows it has.
      if (!chart[r.account].inChart && reported.insert(r.account).second)
        findings.fact(fam.ledger(), std::string(schet), "", r.date, "the account is not in the chart of accounts",
                      r.recno);
      fam.rows.push_back(r);
    }
  }
  {
    TableScan t(dir, std::string(fam.prefix()) + "a");
    const int fSchet = t.field("SCHET"), fCode = t.field("CODE"), fDate = t.field("DATE");
    const int amounts[6] = {t.field("DT0"), t.field("KT0"), t.field("DT"), t.field("KT"), t.field("DT1"), t.field("KT1")};
    fam.analytic.reserve(t.count());
    while (t.next()) {
      ++fam.rowCount;
      AnalyticRow r;
      r.account = chart.findOrAdd(t.text(fSchet));
      const std::string_view code = t.text(fCode);
      // A code of blanks only becomes empty, because npos + 1 wraps to 0.
      r.code = indexOf(codeIndex, fam.codes, code.substr(0, code.find_last_not_of(' ') + 1));
      r.date = t.date(fDate);
      r.b = readBalance(t, amounts);
      r.recno = t.recno();
      fam.analytic.push_back(r);
    }
  }
  // Must come before rowIds is filled, which stores positions in the sorted rows.
  std::sort(fam.rows.begin(), fam.rows.end(), [](const LedgerRow& a, const LedgerRow& b) {
    return std::tie(a.account, a.date, a.recno) < std::tie(b.account, b.date, b.recno);
  });
  std::sort(fam.analytic.begin(), fam.analytic.end(), [](const AnalyticRow& a, const AnalyticRow& b) {
    // Codes sort by index, that is by first appearance in the table and not alphabetically;
    // grouping equal codes is all the checks need.
    return std::tie(a.account, a.code, a.date, a.recno) < std::tie(b.account, b.code, b.date, b.recno);
  });
  fam.rowIds.reserve(fam.rows.size() + fam.totals.size());
  for (size_t i = 0; i < fam.rows.size(); ++i) fam.rowIds.emplace_back(fam.rows[i].id, static_cast<int>(i));
  // Totals have no position in rows and get -1, but they take part in the search for duplicate
  // identifiers.
  for (const LedgerRow& r : fam.totals) fam.rowIds.emplace_back(r.id, -1);
  std::sort(fam.rowIds.begin(), fam.rowIds.end());
  // Equal identifiers are neighbours after the sort; one shared by three rows gives two findings.
  for (size_t i = 1; i < fam.rowIds.size(); ++i)
    if (fam.rowIds[i].first == fam.rowIds[i - 1].first)
      findings.fact(fam.ledger(), "", "", 0, "the identifier " + keyText(fam.rowIds[i].first) + " is given to more than one row");
  return fam;
}

}  // namespace dbftool::verify

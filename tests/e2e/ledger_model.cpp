/*
 * Computes in memory the ledger a full rebuild should write, from the settings, chart, opening
 * balances and journal of a databank. Every posting goes into two families, one keyed by the day
 * itself and one by the end of its month, first for the account and then for its groups from the
 * inside out. New rows start from the balance of the row before them, so openings come before
 * operations and operations run in date order. Carry-forward then fills the months between, totals
 * are summed, and everything becomes text in the form readLedgerImage produces.
 */
#include "ledger_model.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include "bank_tables.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace e2e {
namespace {

using xbase::Date;
using Money = long long;

// Compared with the whole TYPE_SCH field, so the blanks around the letter are part of the value.
const std::string kActive = OEM(" А ").str();
const std::string kPassive = OEM(" П ").str();
const std::string kActivePassive = OEM("А/П").str();

struct Account {
  std::string code;  // as the chart holds it
  std::string status, category, typeSch, typeSaldo;
  bool analytic = false;
  bool codesAsSubAccounts = false;  // analytics act as sub-accounts (budget mode)
  std::vector<std::string> groups;  // outermost first, as the chart holds them
  int depth = 0;                    // 0: no hierarchy row (group accounts)
};

// Debit and credit amounts in hundredths.
struct Pair {
  Money d = 0, k = 0;
};

// id is what correspondence rows name as their parent. It serves only to build the image and never
// appears in its text.
struct LedgerRow {
  std::string schet, pschet, status;
  Date date;
  int level = 0, maxLevel = 0, lenCode = 0;
  Pair open, turn, close;
  int id = 0;
};

struct AnalyticRow {
  std::string schet, code;
  Date date;
  Pair open, turn, close;
};

struct CorrRow {
  int parent = 0, id = 0;
  std::string kor;
  Pair turn;
};

struct CorrARow {
  int parent = 0, id = 0;
  std::string code, korCode;
  Pair turn;
};

// parent is an id from corr or corrA, as the flag says; operation is the journal's record number,
// turned into the operation's identifier only in image().
struct Link {
  bool analytic;  // to an analytic correspondence row
  int parent;
  uint32_t operation;
};

// The key order matters: the days of one account, or of one account and code, lie next to each
// other in ascending order, so the entry before a new key holds the previous balance.
struct Family {
  bool monthly;
  std::map<std::pair<std::string, int32_t>, LedgerRow> rows;  // (upper account, day)
  std::map<std::tuple<std::string, std::string, int32_t>, AnalyticRow> analytic;  // (upper account, upper code, day)
  std::map<std::pair<int, std::string>, CorrRow> corr;       // (parent, upper account)
  std::map<std::pair<int, std::string>, CorrARow> corrA;     // (parent, upper code pair)
  std::vector<Link> links;
};

enum class Presentation { Netted, ForcedDebit, ForcedCredit, TwoSided };

// Puts a balance on the side where the account shows it. From debit 500 and credit 800, Netted
// gives 0 and 300, ForcedDebit -300 and 0, ForcedCredit 0 and 300, and TwoSided leaves both as
// they are.
void present(Pair& p, Presentation how) {
  switch (how) {
    case Presentation::Netted: {
      const Money d = p.d - p.k;
      p = d > 0 ? Pair{d, 0} : Pair{0, -d};
      break;
    }
    case Presentation::ForcedDebit: p = {p.d - p.k, 0}; break;
    case Presentation::ForcedCredit: p = {0, p.k - p.d}; break;
    case Presentation::TwoSided: break;
  }
}

// Strips blanks and dashes from the end, mixed or not, and pads back to the old width: "12-- "
// becomes "12" and three blanks. Dashes inside a code stay, and a code of dashes alone becomes
// blank.
std::string trancode(const std::string& code) {
  std::string s = rtrim(code);
  while (!s.empty() && s.back() == '-') s = rtrim(s.substr(0, s.size() - 1));
  return pad(s, code.size());
}

std::string dateKey(Date d) { return d.empty() ? std::string(8, ' ') : xbase::dtos(d); }

class Model {
 public:
  Model(const std::string& dir, const ModelOptions& o) : dir_(dir), options_(o) {
    s_.monthly = false;
    m_.monthly = true;
  }

  // The order is fixed: loadChart needs the budget flag from the settings, and each later step
  // builds on the rows of the earlier ones. Nothing is cleared, so a model is good for one run.
  LedgerImage run() {
    loadSettings();
    loadChart();
    postOpenings();
    postOperations();
    carryForward();
    totals();
    return image();
  }

 private:
  // ---- Inputs.
  void loadSettings() {
    const TableRows settings = readTable(dir_, "ini/global_v");
    std::optional<std::pair<std::string, uint32_t>> begin;
    for (const Row& r : settings.rows) {
      const std::string name = r.text("NAME"), value = rtrim(r.text("PARAM1"));
      // Among the names starting with CURR_BEG the smallest one wins, then the lowest record
      // number, whatever the order of the rows. A value that is not eight characters long leaves
      // the period start empty.
      if (name.rfind("CURR_BEG", 0) == 0 && (!begin || std::make_pair(name, r.recno) < *begin)) {
        begin = std::make_pair(name, r.recno);
        periodStart_ = value.size() == 8 ? xbase::stod(value) : Date{};
      }
      // The first row with a value decides; blank ones are passed over, and without any the
      // default currency stays.
      if (name == pad("FC_0007", 10) && !blank(value) && !currencySet_) {
        currency_ = upper(value);
        currencySet_ = true;
      }
    }
    std::ifstream label(dir_ + "/labelinfo.dat", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(label)), std::istreambuf_iterator<char>());
    // 'H' holds when the label file or the entry is missing. If the entry occurs more than once
    // the last one counts, and an entry cut short at the end of the file yields the file's last
    // byte.
    char variant = 'H';
    for (size_t p = 0; p + 8 <= text.size(); ++p)
      if (text.compare(p, 8, "LBL_TYPE") == 0) variant = text[std::min(p + 13, text.size() - 1)];
    budget_ = variant == 'B' || variant == 'J';
  }

  void loadChart() {
    const TableRows chart = readTable(dir_, "plan_sch");
    std::map<std::string, std::string> groups;  // upper code -> code, first row wins
    for (const Row& r : chart.rows) {
      Account a;
      a.code = r.text("SCHET");
      a.status = r.text("STATUS");
      a.category = r.text("PSCHET_CTG");
      a.typeSch = r.text("TYPE_SCH");
      a.typeSaldo = r.text("TYPE_SALDO");
      a.analytic = r.logical("ANALIT_Y_N");
      accounts_.emplace(upper(a.code), a);  // the first row of a code wins
      if (a.status == "0") groups.emplace(upper(a.code), a.code);
    }
    const TableRows segments = readTable(dir_, "sch_seg");
    const TableRows dims = readTable(dir_, "dim_anl");
    std::map<std::string, std::string> prefix;
    for (const Row& d : dims.rows) prefix.emplace(d.text("DIM_ID"), d.text("PREF_SUF"));
    std::map<std::string, bool> subAccounts;  // upper account -> no dimension without a prefix
    for (const Row& s : segments.rows) {
      const std::string key = upper(s.text("SCHET"));
      // An account starts as true with its first segment, and one known dimension with a blank
      // prefix turns it false for good. A dimension missing from dim_anl changes nothing, and an
      // account without segments never gets the flag.
      auto [it, added] = subAccounts.emplace(key, true);
      auto d = prefix.find(s.text("DIM_ID"));
      if (d != prefix.end() && blank(d->second)) it->second = false;
    }
    for (auto& [key, a] : accounts_) {
      auto it = subAccounts.find(key);
      a.codesAsSubAccounts = budget_ && it != subAccounts.end() && it->second;
      if (a.status == "0") continue;
      // Tries each prefix of the code from two characters up to its first blank: for "1234" these
      // are "12", "123" and "1234". Shorter prefixes come first, which gives the groups their
      // outermost-first order.
      for (size_t p = 2; p <= 16 && p <= key.size() && key[p - 1] != ' '; ++p) {
        auto g = groups.find(pad(key.substr(0, p), 16));
        if (g == groups.end()) continue;
        // At most seven groups are kept. A further match replaces the last one, so the innermost
        // group survives and the depth never exceeds 8.
        if (a.groups.size() < 7) a.groups.push_back(g->second);
        else a.groups.back() = g->second;
      }
      a.depth = static_cast<int>(a.groups.size()) + 1;
    }
  }

  // Accepts a code of any case and without its padding; null when the chart lacks it. The pointer
  // stays good because the chart does not change after loadChart.
  const Account* chartAccount(const std::string& code) const {
    auto it = accounts_.find(upper(pad(code, 16)));
    return it == accounts_.end() ? nullptr : &it->second;
  }

  // ---- Presentation.
  std::string effectiveType(const Account& a) const {
    // In budget mode active and passive accounts count as "0" whatever TYPE_SALDO holds, which
    // leads presentation() to a forced side for them.
    if (budget_ && (a.typeSch == kActive || a.typeSch == kPassive)) return "0";
    return a.typeSaldo;
  }

  // Analytic rows are netted unless their codes act as sub-accounts. Otherwise type "0" means
  // netted outside budget mode; within it А/П accounts are netted and active or passive ones
  // forced to their side. What is left shows both sides.
  Presentation presentation(const Account& a, bool analyticRow) const {
    const std::string t = effectiveType(a);
    if (analyticRow && !a.codesAsSubAccounts) return Presentation::Netted;
    if (t == "0" && (!budget_ || a.typeSch == kActivePassive)) return Presentation::Netted;
    if (t == "0" && budget_) {
      if (a.typeSch == kActive) return Presentation::ForcedDebit;
      if (a.typeSch == kPassive) return Presentation::ForcedCredit;
    }
    return Presentation::TwoSided;
  }

  // ---- Rows.
  static Date rowDate(const Family& f, Date d) { return f.monthly && !d.empty() ? xbase::eom(d) : d; }

  // Finds the row or creates it. A new group row takes the category of the account whose posting
  // created it, and later accounts do not change that. The reference survives later insertions, as
  // std::map does not move its elements.
  LedgerRow& ledgerRow(Family& f, const std::string& account, Date d, const std::string& category,
                       const Account& a, bool openingRow) {
    const auto key = std::make_pair(upper(account), d.jdn);
    auto it = f.rows.find(key);
    if (it != f.rows.end()) return it->second;
    LedgerRow r;
    r.schet = account;
    r.date = d;
    r.pschet = category;
    r.status = a.status;
    r.id = ++ids_;
    // A new turnover row opens with the close of the account's latest earlier row. Opening rows
    // start at zero because their balance is about to be added.
    if (!openingRow) {
      auto next = f.rows.lower_bound(key);
      if (next != f.rows.begin() && std::prev(next)->first.first == key.first) {
        const Pair c = std::prev(next)->second.close;
        r.open = r.close = c;
      }
    }
    return f.rows.emplace(key, r).first->second;
  }

  AnalyticRow& analyticRow(Family& f, const std::string& account, const std::string& code, Date d, bool openingRow,
                           bool& appended) {
    const auto key = std::make_tuple(upper(account), upper(code), d.jdn);
    auto it = f.analytic.find(key);
    appended = it == f.analytic.end();
    if (!appended) return it->second;
    AnalyticRow r;
    r.schet = account;
    r.code = code;
    r.date = d;
    // As for ledger rows, but the entry before the key must match in both account and code, or a
    // neighbouring code's balance would be inherited.
    if (!openingRow) {
      auto next = f.analytic.lower_bound(key);
      if (next != f.analytic.begin()) {
        auto prev = std::prev(next);
        if (std::get<0>(prev->first) == std::get<0>(key) && std::get<1>(prev->first) == std::get<1>(key))
          r.open = r.close = prev->second.close;
      }
    }
    return f.analytic.emplace(key, r).first->second;
  }

  static void raiseLevel(LedgerRow& r, int level, int maxLevel) {
    // A group account posted to directly has depth 0 and counts as level 1 of 1. Levels only rise,
    // so a row keeps the deepest value seen.
    if (level == 0) level = maxLevel = 1;
    r.level = std::max(r.level, level);
    r.maxLevel = std::max(r.maxLevel, maxLevel);
  }

  // One side of an operation into one family for one account (or group).
  void writeTurnover(Family& f, Date day, Money amount, const std::string& account, const std::string* code,
                     const std::string* kor, const std::string* korCode, bool debit, int level, int maxLevel,
                     Pair& change, const std::string& category, uint32_t operation) {
    const Account* a = chartAccount(account);
    if (!a) return;
    const Date d = rowDate(f, day);
    // Groups pass no code and so get no analytic rows, even when the chart marks them as analytic.
    const bool analytic = a->analytic && code;
    std::string ownCode = code ? *code : std::string();
    if (analytic) ownCode = trancode(ownCode);
    LedgerRow& r = ledgerRow(f, account, d, category, *a, false);
    // Kept to measure how far this posting moves the presented balance, which is what the
    // enclosing group has to add.
    const Pair before = r.close;
    (debit ? r.turn.d : r.turn.k) += amount;
    raiseLevel(r, level, maxLevel);
    if (analytic) {
      bool appended = false;
      AnalyticRow& ar = analyticRow(f, account, ownCode, d, false, appended);
      const Pair aBefore = ar.close;
      if (debit) ar.turn.d += amount, ar.close.d += amount;
      else ar.turn.k += amount, ar.close.k += amount;
      // The ledger row moves by the change of the presented analytic balance, not by the amount.
      // With a code at credit 300, a debit of 500 nets to debit 200, so the row gets +200 on debit
      // and -300 on credit.
      present(ar.close, presentation(*a, true));
      r.close.d += ar.close.d - aBefore.d;
      r.close.k += ar.close.k - aBefore.k;
      // The width the codes under the row need: a posting never narrows it.
      r.lenCode = std::max({r.lenCode, 6, static_cast<int>(rtrim(ownCode).size())});
    } else if (a->status == "1") {
      (debit ? r.close.d : r.close.k) += amount;
    } else {
      // A group follows the presented movement of the level below it, while its turnover above
      // takes the full amount.
      r.close.d += change.d;
      r.close.k += change.k;
    }
    present(r.close, presentation(*a, false));
    // Replaces the movement that came in with this row's own, ready for the next group outwards.
    change = {r.close.d - before.d, r.close.k - before.k};
    // Groups pass no counterpart, so correspondence rows and links exist for the posted account
    // alone.
    if (!kor) return;
    CorrRow& k = f.corr.try_emplace({r.id, upper(*kor)}, CorrRow{r.id, 0, *kor, {}}).first->second;
    // An id of 0 marks a row just created, since the counter hands out 1 first. An existing row
    // keeps its id and adds up turnover.
    if (k.id == 0) k.id = ++ids_;
    (debit ? k.turn.d : k.turn.k) += amount;
    f.links.push_back({false, k.id, operation});
    // An analytic correspondence row needs a code on at least one side. The counterpart's code is
    // always normalised, the account's own only if the account is analytic.
    if (blank(ownCode) && blank(*korCode)) return;
    const std::string korNorm = trancode(*korCode);
    CorrARow& ka =
        f.corrA.try_emplace({k.id, upper(ownCode + korNorm)}, CorrARow{k.id, 0, ownCode, korNorm, {}}).first->second;
    if (ka.id == 0) ka.id = ++ids_;
    (debit ? ka.turn.d : ka.turn.k) += amount;
    f.links.push_back({true, ka.id, operation});
  }

  void postSide(const Row& op, const std::string& account, const std::string& code, const std::string& kor,
                const std::string& korCode, bool debit) {
    if (blank(account)) return;
    const Account* a = chartAccount(account);
    if (!a) return;
    // Each family carries its own movement, because a day row and a month row can start from
    // different balances and so change differently once presented.
    Pair cs, cm;
    const Date d = op.date("DATAOPER");
    const Money amount = op.cents("SUMMA");
    const int m = a->depth;
    writeTurnover(s_, d, amount, account, &code, &kor, &korCode, debit, m, m, cs, a->category, op.recno);
    writeTurnover(m_, d, amount, account, &code, &kor, &korCode, debit, m, m, cm, a->category, op.recno);
    // Walks from the innermost group to the outermost. With depth 3 the account is written at
    // level 3, then groups[1] at level 2 and groups[0] at level 1.
    for (int k = m - 1; k >= 1; --k) {
      const std::string& g = a->groups[static_cast<size_t>(k - 1)];
      writeTurnover(s_, d, amount, g, nullptr, nullptr, nullptr, debit, k, m, cs, a->category, op.recno);
      writeTurnover(m_, d, amount, g, nullptr, nullptr, nullptr, debit, k, m, cm, a->category, op.recno);
    }
  }

  void postOperations() {
    TableRows ops = readTable(dir_, "main");
    // Date order lets each new row inherit a finished balance. Within a day the document number
    // decides, then the journal order, which the stable sort keeps; operations without a date come
    // first.
    std::stable_sort(ops.rows.begin(), ops.rows.end(), [](const Row& a, const Row& b) {
      return dateKey(a.date("DATAOPER")) + a.text("NDOC") < dateKey(b.date("DATAOPER")) + b.text("NDOC");
    });
    for (const Row& op : ops.rows) {
      const Date d = op.date("DATAOPER");
      // Counts every operation, even one whose accounts are not in the chart, as this date sets
      // how far balances are carried.
      if (lastOperation_.empty() || d > lastOperation_) lastOperation_ = d;
      // The full amount is posted twice, once for each side, with account and counterpart swapped.
      postSide(op, op.text("DT_SCHET"), op.text("DT_CODE"), op.text("KT_SCHET"), op.text("KT_CODE"), true);
      postSide(op, op.text("KT_SCHET"), op.text("KT_CODE"), op.text("DT_SCHET"), op.text("DT_CODE"), false);
      identifiers_[op.recno] = op.text("IDMAIN");
    }
  }

  // ---- Opening balances.
  void writeOpening(Family& f, Date day, Money amount, const std::string& account, const std::string* code,
                    bool debit, int level, int maxLevel, Pair& change, const std::string& category) {
    const Account* a = chartAccount(account);
    if (!a) return;
    const Date d = rowDate(f, day);
    const bool analytic = a->analytic && code;
    LedgerRow& r = ledgerRow(f, account, d, category, *a, true);
    const Pair before = r.close;
    int width = 6;
    // A posting account takes the amount itself, analytic or not; a group takes the movement of
    // the level below in both its opening and its close.
    if (a->status == "1") {
      if (debit) r.open.d += amount, r.close.d += amount;
      else r.open.k += amount, r.close.k += amount;
    } else {
      r.open.d += change.d, r.close.d += change.d;
      r.open.k += change.k, r.close.k += change.k;
    }
    raiseLevel(r, level, maxLevel);
    if (analytic) {
      bool appended = false;
      AnalyticRow& ar = analyticRow(f, account, *code, d, true, appended);
      if (debit) ar.open.d += amount, ar.close.d += amount;
      else ar.open.k += amount, ar.close.k += amount;
      width = std::max(width, static_cast<int>(rtrim(*code).size()));
    }
    // The width is at least 6 and grows to the longest trimmed code, so a code of nine characters
    // gives 9.
    r.lenCode = std::max(r.lenCode, width);
    present(r.open, presentation(*a, false));
    present(r.close, presentation(*a, false));
    change = {r.close.d - before.d, r.close.k - before.k};
  }

  void postOpening(Date start, Money amount, const Account& a, const std::string& account, const std::string* code,
                   bool debit) {
    Pair cs, cm;
    const int m = a.depth;
    writeOpening(s_, start, amount, account, code, debit, m, m, cs, a.category);
    writeOpening(m_, start, amount, account, code, debit, m, m, cm, a.category);
    for (int k = m - 1; k >= 1; --k) {
      const std::string& g = a.groups[static_cast<size_t>(k - 1)];
      writeOpening(s_, start, amount, g, nullptr, debit, k, m, cs, a.category);
      writeOpening(m_, start, amount, g, nullptr, debit, k, m, cm, a.category);
    }
  }

  bool passesFilter(const Row& r) const {
    // The two sides are added before the test, so debit 100 with credit -100 counts as nothing to
    // open.
    return !blank(r.text("SCHET")) && upper(r.text("VALUTA")) == currency_ &&
           r.cents("DT_BEGIN") + r.cents("KT_BEGIN") != 0;
  }

  void postOpenings() {
    TableRows plan0 = readTable(dir_, "plan0");
    TableRows analit0 = readTable(dir_, "analit0");
    std::stable_sort(plan0.rows.begin(), plan0.rows.end(), [](const Row& a, const Row& b) {
      return dateKey(a.date("DATE")) + upper(a.text("SCHET")) < dateKey(b.date("DATE")) + upper(b.text("SCHET"));
    });
    std::stable_sort(analit0.rows.begin(), analit0.rows.end(), [](const Row& a, const Row& b) {
      return upper(a.text("SCHET")) + upper(a.text("CODE")) < upper(b.text("SCHET")) + upper(b.text("CODE"));
    });
    for (const Row& p : plan0.rows) {
      // Balances dated other than the period start are left out, as are those in another currency.
      if (p.date("DATE") != periodStart_ || !passesFilter(p)) continue;
      const std::string account = p.text("SCHET");
      const Account* a = chartAccount(account);
      if (!a) continue;
      // For an analytic account the plan0 row only admits the account: the amounts come from its
      // analit0 rows, one posting per code and side. Other accounts use the amounts of plan0.
      if (a->analytic) {
        for (const Row& r : analit0.rows) {
          if (upper(r.text("SCHET")) != upper(account) || !passesFilter(r)) continue;
          const std::string code = trancode(r.text("CODE"));
          if (r.cents("DT_BEGIN") != 0) postOpening(periodStart_, r.cents("DT_BEGIN"), *a, account, &code, true);
          if (r.cents("KT_BEGIN") != 0) postOpening(periodStart_, r.cents("KT_BEGIN"), *a, account, &code, false);
        }
      } else {
        if (p.cents("DT_BEGIN") != 0) postOpening(periodStart_, p.cents("DT_BEGIN"), *a, account, nullptr, true);
        if (p.cents("KT_BEGIN") != 0) postOpening(periodStart_, p.cents("KT_BEGIN"), *a, account, nullptr, false);
      }
    }
  }

  // ---- Monthly carry-forward.
  void copyAnalytic(const Account& a, const std::string& key, Date from, Date to) {
    if (!a.analytic) return;
    // Collected before inserting, so the scan of the map does not run into the rows it adds.
    std::vector<AnalyticRow> sources;
    for (auto it = m_.analytic.lower_bound({key, "", 0}); it != m_.analytic.end() && std::get<0>(it->first) == key; ++it)
      if (it->second.date == from) sources.push_back(it->second);
    for (const AnalyticRow& src : sources) {
      const auto target = std::make_tuple(key, upper(src.code), to.jdn);
      // A code posted to in the target month keeps its row, which already opened with the earlier
      // balance.
      if (m_.analytic.count(target)) continue;
      AnalyticRow r = src;
      r.date = to;
      r.turn = {};
      r.open = r.close = src.close;
      m_.analytic.emplace(target, r);
    }
  }

  void carryForward() {
    // Balances run to the end of the month of the last operation, or of today when the journal is
    // empty, and further if some row is later.
    Date end = lastOperation_.empty() ? options_.today : lastOperation_;
    end = xbase::eom(end);
    if (!m_.rows.empty()) {
      Date latest;
      for (const auto& [k, r] : m_.rows) latest = std::max(latest, r.date);
      end = std::max(end, latest);
    }
    endDate_ = end;
    // The accounts are listed first because the loop below adds rows to the map. Equal keys are
    // adjacent, so comparing with the last entry is enough.
    std::vector<std::string> accounts;
    for (const auto& [k, r] : m_.rows)
      if (accounts.empty() || accounts.back() != k.first) accounts.push_back(k.first);
    const Date start = periodStart_;
    for (const std::string& key : accounts) {
      const Account* a = chartAccount(key);
      if (!a) continue;
      // Carrying starts at the first row from the period start on. If that row lies beyond the
      // starting month, or there is none, the account's row before it is the base, so its balance
      // reaches the months between.
      auto first = m_.rows.lower_bound({key, start.jdn});
      auto belongs = [&](auto it) { return it != m_.rows.end() && it->first.first == key; };
      auto base = first;
      if (!belongs(first)) base = std::prev(first);
      else if (first->second.date > xbase::eom(start) && first != m_.rows.begin() && std::prev(first)->first.first == key)
        base = std::prev(first);
      Date cur = base->second.date;
      for (;;) {
        const LedgerRow row = m_.rows.at({key, cur.jdn});
        // A posting account at zero is not carried; the walk jumps to its next row or ends there.
        // Group rows are carried even at zero.
        if (row.close.d == 0 && row.close.k == 0 && row.status == "1") {
          auto next = m_.rows.upper_bound({key, cur.jdn});
          if (!belongs(next)) break;
          cur = next->second.date;
          continue;
        }
        // Five days past a month end always fall in the next month: 31 January gives 5 February,
        // whose month end is the target.
        const Date next = xbase::eom(Date{row.date.jdn + 5});
        if (next <= end) {
          if (!m_.rows.count({key, next.jdn})) {
            LedgerRow copy = row;
            copy.date = next;
            copy.id = ++ids_;
            copy.turn = {};
            copy.open = copy.close = row.close;
            m_.rows.emplace(std::make_pair(key, next.jdn), copy);
          }
          // Runs even if the ledger row was already there, because codes without a posting in that
          // month still need their balance carried.
          copyAnalytic(*a, key, row.date, next);
          cur = next;
        }
        if (next >= end) break;
      }
    }
  }

  // ---- Totals by category and month over the level-1 rows.
  void totals() {
    struct Sum {
      std::string category;
      Pair open, turn, close;
      int maxLevel = 0, lenCode = 0;
    };
    std::map<std::pair<std::string, int32_t>, Sum> sums;
    for (const auto& [k, r] : m_.rows) {
      // Level 1 holds the outermost groups and the accounts without one. Deeper rows already count
      // in their group, and adding them would double the sums.
      if (r.level != 1) continue;
      Sum& s = sums[{upper(r.pschet), xbase::eom(r.date).jdn}];
      if (s.category.empty()) s.category = r.pschet;
      s.open.d += r.open.d, s.open.k += r.open.k;
      s.turn.d += r.turn.d, s.turn.k += r.turn.k;
      s.close.d += r.close.d, s.close.k += r.close.k;
      s.maxLevel = std::max(s.maxLevel, r.maxLevel);
      s.lenCode = std::max(s.lenCode, r.lenCode);
    }
    const std::string prefix = ANSI(" ИТОГ_").str();
    // Inserted only after the summing is done, and in the monthly family alone. The sums are keyed
    // by upper-case category, while the name shown is the spelling of the first row met.
    for (const auto& [k, s] : sums) {
      LedgerRow t;
      t.schet = pad((prefix + s.category).substr(0, 16), 16);
      t.pschet = s.category;
      t.status = "0";
      t.level = 0;
      t.date = Date{k.second};
      t.maxLevel = s.maxLevel;
      t.lenCode = s.lenCode;
      t.open = s.open;
      t.turn = s.turn;
      t.close = s.close;
      t.id = ++ids_;
      m_.rows.emplace(std::make_pair(upper(t.schet), t.date.jdn), t);
    }
  }

  // ---- The image.
  LedgerImage image() const {
    LedgerImage out;
    for (const Family* f : {&m_, &s_}) {
      const std::string base = f->monthly ? "mledger" : "sledger";
      // Filled parents first, as in readLedgerImage, and the lines must match its format field for
      // field. at() would throw on an unknown parent, but a row gets its id before anything refers
      // to it.
      std::map<int, std::string> rowKey, corrKey, corrAKey;
      auto amounts = [](std::initializer_list<Money> v) {
        std::string s;
        for (Money m : v) s += "|" + money(m);
        return s;
      };
      for (const auto& [k, r] : f->rows) {
        const std::string key = r.schet + "|" + dateKey(r.date);
        rowKey[r.id] = key;
        out[base].push_back(key + "|" + r.pschet + "|" + r.status + "|" + std::to_string(r.level) + "|" +
                            std::to_string(r.maxLevel) + "|" + std::to_string(r.lenCode) +
                            amounts({r.open.d, r.open.k, r.turn.d, r.turn.k, r.close.d, r.close.k}));
      }
      for (const auto& [k, r] : f->analytic)
        out[base + "a"].push_back(r.schet + "|" + r.code + "|" + dateKey(r.date) +
                                  amounts({r.open.d, r.open.k, r.turn.d, r.turn.k, r.close.d, r.close.k}));
      for (const auto& [k, r] : f->corr) {
        const std::string key = "[" + rowKey.at(r.parent) + "]|" + r.kor;
        corrKey[r.id] = key;
        out[base + "k"].push_back(key + amounts({r.turn.d, r.turn.k}));
      }
      for (const auto& [k, r] : f->corrA) {
        const std::string key = "[" + corrKey.at(r.parent) + "]|" + r.code + "|" + r.korCode;
        corrAKey[r.id] = key;
        out[base + "ka"].push_back(key + amounts({r.turn.d, r.turn.k}));
      }
      // Creates the table's entry even without links; compareImages treats an empty table and an
      // absent one alike.
      auto& links = out[base + "m"];
      for (const Link& l : f->links)
        links.push_back((l.analytic ? "KA[" + corrAKey.at(l.parent) : "K[" + corrKey.at(l.parent)) + "]|" +
                        identifiers_.at(l.operation));
    }
    for (auto& [n, lines] : out) std::sort(lines.begin(), lines.end());
    return out;
  }

  std::string dir_;
  ModelOptions options_;
  Date periodStart_, lastOperation_, endDate_;
  // Holds unless the settings name another currency.
  std::string currency_ = OEM("РУБ").str();
  bool currencySet_ = false;
  bool budget_ = false;
  std::map<std::string, Account> accounts_;  // upper code
  std::map<uint32_t, std::string> identifiers_;
  Family s_, m_;
  // One counter for both families and all kinds of rows, so an id is never used twice within a
  // run.
  int ids_ = 0;
};

}  // namespace

LedgerImage expectedLedger(const std::string& dir, const ModelOptions& options) { return Model(dir, options).run(); }

}  // namespace e2e

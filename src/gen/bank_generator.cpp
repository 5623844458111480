/*
 * Builds a made-up accounting databank in a folder: a chart of accounts is grown in memory, then
 * the tables, the settings, empty ledger tables and the label file are written from it. One
 * Random, seeded from the options, is passed through the builders and the writing steps, so each
 * draw depends on those before it; a draw added, dropped or moved changes the data that follows
 * for the same seed. The chart must be complete, edge accounts included, before generateBank
 * collects pointers into it for balances and operations. A small share of rows is deliberately
 * odd: blank codes, unknown accounts, other code pages, delete marks.
 */
#include "gen/bank_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "gen/edge_accounts.h"
#include "gen/layouts.h"
#include "gen/planned_account.h"
#include "gen/random.h"
#include "gen/table_writer.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"

namespace gen {
namespace {

using xbase::Date;
using xbase::Value;

using Account = PlannedAccount;

// The same type written in the Windows code page: it matches none of the types.
const std::string kActivePassiveAnsi = ANSI("А/П").str();
const std::string kRoubles = OEM("РУБ").str();
// The same word in the Windows code page: its bytes differ from kRoubles, so the few opening rows
// that carry it do not match the rouble rows.
const std::string kRoublesAnsi = ANSI("РУБ").str();

// Keeps only the last two digits: 7 gives "07", and 100 would give "00". Callers stay within 1 to
// 99, so sibling codes do not collide.
std::string twoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n % 100);
  return buf;
}

// The code with each letter in a random case: codes are compared in upper case.
std::string randomCase(Random& rnd, const std::string& code) {
  std::string out = code;
  for (char& c : out) {
    const auto b = static_cast<uint8_t>(c);
    // Digits and dots have no case and fail the first test, so they use up no draw. A letter that
    // passes the chance may still be given the case it had.
    if (xbase::upper1251(b) != xbase::lower1251(b) && rnd.chance(0.5))
      c = static_cast<char>(rnd.chance(0.5) ? xbase::upper1251(b) : xbase::lower1251(b));
  }
  return out;
}

// Twelve names, used in turn: index 12 gets the first one again, so names are not unique, only
// codes tell accounts apart.
std::string topName(size_t i) {
  static const std::vector<std::string> names = {
      ANSI("Основные средства").str(), ANSI("Материалы").str(),        ANSI("Расчеты с поставщиками").str(),
      ANSI("Касса").str(),             ANSI("Расчетные счета").str(),  ANSI("Продажи").str(),
      ANSI("Расходы на продажу").str(), ANSI("Капитал").str(),         ANSI("Расчеты с персоналом").str(),
      ANSI("Налоги и сборы").str(),    ANSI("Товары").str(),           ANSI("Производство").str()};
  return names[i % names.size()];
}

// Of the values 0 to 99, 0-1 give the type no comparison matches, 2-44 active, 45-74 passive and
// the rest active-passive.
std::string typeFor(Random& rnd) {
  const uint64_t r = rnd.below(100);
  if (r < 2) return kActivePassiveAnsi;
  if (r < 45) return kActive;
  if (r < 75) return kPassive;
  return kActivePassive;
}

// Grows the chart from top accounts downwards, each child under a group already in chart_. The
// options are held by reference and must outlive the builder; chart_ is not cleared, so one object
// serves one build().
class ChartBuilder {
 public:
  ChartBuilder(Random& rnd, const BankOptions& o) : rnd_(rnd), o_(o) {}

  std::vector<Account> build() {
    const int wanted = std::max(o_.accounts, 6);
    // One top account per twelve wanted: 120 accounts give 10, and the minimum of 6 gives 0,
    // raised to 3. The ceiling of 90 stays below the 99 numbers available.
    const int tops = std::clamp(wanted / 12, 3, 90);
    std::vector<int> numbers;
    for (int n = 1; n <= 99; ++n) numbers.push_back(n);
    // A full shuffle, so taking the first `tops` numbers gives top codes that never repeat.
    for (size_t i = numbers.size(); i > 1; --i) std::swap(numbers[i - 1], numbers[rnd_.below(i)]);
    // The first top account is always a group (the chance is tried only for t > 0), so addChild
    // has a parent to start from even if the others all came out as posting accounts.
    for (int t = 0; t < tops; ++t) {
      Account a;
      a.code = twoDigits(numbers[static_cast<size_t>(t)]);
      a.category = t % 4 == 3 ? "2" : "1";
      // A few top-level posting accounts without any group above them.
      a.status = (t > 0 && rnd_.chance(0.15)) ? '1' : '0';
      a.typeSch = typeFor(rnd_);
      a.typeSaldo = rnd_.chance(0.8) ? '0' : '1';
      a.name = topName(static_cast<size_t>(t));
      // Comes after the status is set, because finishPosting leaves groups alone.
      finishPosting(a);
      chart_.push_back(a);
    }
    // Controlling accounts with letters in their codes, in mixed case.
    if (wanted >= 20) {
      Account a;
      a.code = ANSI("Кс").str();
      a.category = "3";
      a.status = '0';
      a.typeSch = kActive;
      a.name = ANSI("Контрольные счета").str();
      chart_.push_back(a);
    }
    while (static_cast<int>(chart_.size()) < wanted) addChild();
    // One account removed from the chart: its rows carry the delete mark.
    Account gone;
    // The operations below post to this code on purpose. It is added after the children and beyond
    // the wanted number, so nothing hangs from it.
    gone.code = "59";
    gone.status = '1';
    gone.category = "1";
    gone.typeSch = kPassive;
    gone.deleted = true;
    gone.name = ANSI("Резервы под обесценение (удален)").str();
    chart_.push_back(gone);
    return chart_;
  }

 private:
  // Groups return before any draw and carry no analytics; an account flagged analytic leaves here
  // with at least one code.
  void finishPosting(Account& a) {
    if (a.status == '0') return;
    a.analytic = rnd_.chance(o_.analyticShare);
    if (a.analytic) makeCodes(a);
  }

  // Makes n tries, not n codes: a repeat is dropped. The first try always goes in, and later picks
  // from the codes of an analytic account rely on the list not being empty.
  void makeCodes(Account& a) {
    const int n = rnd_.between(3, 12);
    std::set<std::string> seen;
    for (int i = 0; i < n; ++i) {
      char buf[40];
      switch (rnd_.below(5)) {
        case 0: std::snprintf(buf, sizeof buf, "kontr%d", rnd_.between(1, 999)); break;
        case 1: std::snprintf(buf, sizeof buf, "%s-%d", ANSI("Д").str().c_str(), rnd_.between(100, 999)); break;
        case 2:
          // The longest form, 17 characters, as in "15.42.007-0123-09".
          std::snprintf(buf, sizeof buf, "%02d.%02d.%03d-%04d-%02d", rnd_.between(10, 30), rnd_.between(10, 99),
                        rnd_.between(0, 999), rnd_.between(0, 9999), rnd_.between(0, 99));
          break;
        case 3: std::snprintf(buf, sizeof buf, "%s%d", ANSI("цех").str().c_str(), rnd_.between(1, 40)); break;
        default: std::snprintf(buf, sizeof buf, "P%d", rnd_.between(1000, 9999)); break;
      }
      // Repeats are judged in upper case because codeVariant later changes the case of codes; two
      // codes differing only in case would become the same one.
      if (seen.insert(xbase::upper(buf)).second) a.codes.push_back(buf);
    }
  }

  void addChild() {
    std::vector<size_t> groups;
    // A child adds three characters, a dot and two digits, and a code may not pass 16. From a
    // two-character top code the lengths run 2, 5, 8, 11, 14, and a group with 14 takes no child.
    // Fewer than 99 children keeps the next number within two digits.
    for (size_t i = 0; i < chart_.size(); ++i)
      if (chart_[i].status == '0' && chart_[i].code.size() + 3 <= 16 && chart_[i].children < 99) groups.push_back(i);
    const size_t p = rnd_.pick(groups);
    // A reference into chart_: the push_back at the end may move the elements, so everything
    // needed from the parent is read before it.
    Account& parent = chart_[p];
    Account a;
    ++parent.children;
    // The count was raised just above, so the first child is ".01". Letters of the parent's code
    // are recased, so a child need not repeat its parent's spelling and is matched to it only
    // without regard to case.
    a.code = randomCase(rnd_, parent.code) + "." + twoDigits(parent.children);
    a.depth = parent.depth + 1;
    a.category = parent.category;
    a.typeSch = rnd_.chance(0.8) ? parent.typeSch : typeFor(rnd_);
    a.typeSaldo = rnd_.chance(0.85) ? parent.typeSaldo : (parent.typeSaldo == '0' ? '1' : '0');
    if (a.depth < 6 && rnd_.chance(0.25)) {
      a.status = '0';
    } else {
      a.status = rnd_.chance(0.03) ? '2' : '1';
    }
    // Only the first 40 bytes of the parent's name are kept, or names would grow with each level.
    // The text is in a single-byte code page, so the cut never splits a letter.
    a.name = ANSI("Субсчет ").str() + a.code + ": " + parent.name.substr(0, std::min<size_t>(parent.name.size(), 40));
    finishPosting(a);
    chart_.push_back(a);
  }

  Random& rnd_;
  const BankOptions& o_;
  std::vector<Account> chart_;
};

// 22 characters out of 64 possible ones; repeats are so improbable that none is looked for.
std::string randomIdentifier(Random& rnd) {
  static const std::string alphabet = identifierAlphabet();
  std::string id(22, ' ');
  for (char& c : id) c = alphabet[rnd.below(alphabet.size())];
  return id;
}

// Amounts in cents, spread over several orders of magnitude.
double randomAmount(Random& rnd) {
  // Even steps of the draw become even steps in order of magnitude: 0 gives 101 cents (1.01), 0.5
  // gives 316228 cents (3162.28). The added cent follows a floor of at least 100, so an amount is
  // never zero.
  const double cents = std::floor(std::exp(rnd.unit() * std::log(1e7)) * 100.0) + 1.0;
  return cents / 100.0;
}

// Spells the same code differently in a tenth of the cases: 5% with "--" added, 3% in upper case,
// 2% in lower case.
std::string codeVariant(Random& rnd, const std::string& code) {
  const uint64_t r = rnd.below(100);
  if (r < 5) return code + "--";
  if (r < 8) return xbase::upper(code);
  if (r < 10) return xbase::lower(code);
  return code;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode writes the "\r\n" of the label file unchanged on every platform. A failed open is
  // caught too: the stream stays failed through the write and the test after it throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw xbase::Error("generate", path.string(), "cannot write the file");
}

// Right-aligned in 19 characters: 2 becomes 18 blanks and "2". Start-up skips leading blanks when
// it reads CURR_MAIN.
std::string numberParam(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%19.0f", v);
  return buf;
}

void writeSettings(const std::string& dir, const BankOptions& o) {
  {
    TableWriter t(dir, settingsLayout("ini/global_v"));
    t.row().set("NAME", "NAME_ORG").set("PARAM1", ANSI("ООО \"Тестовая организация\"").str()).set("TYPE", "C").add();
    // Written as yyyymmdd, "20240101" for 2024. Without this row INIVELT returns 301 and no
    // rebuild runs.
    t.row().set("NAME", "CURR_BEG").set("PARAM1", xbase::dtos(xbase::makeDate(o.startYear, 1, 1))).set("TYPE", "D").add();
    t.row().set("NAME", "FC_0007").set("PARAM1", o.currency.empty() ? kRoubles : o.currency).set("TYPE", "C").add();
    t.row().set("NAME", "CURR_MAIN").set("PARAM1", numberParam(2)).set("TYPE", "N").add();
    t.finish();
  }
  TableWriter(dir, settingsLayout("ini/ini_cash")).finish();
  TableWriter g(dir, settingsLayout("glob_var"));
  for (int i = 1; i <= 5; ++i) g.row().set("NAME", "FC_000" + std::to_string(i)).set("TYPE", "C").add();
  g.row().set("NAME", "FC_0006").set("PARAM1", "T").set("TYPE", "L").add();
  // This table's currency stays roubles whatever the options say; only ini/global_v, which
  // start-up reads, follows o.currency.
  g.row().set("NAME", "FC_0007").set("PARAM1", kRoubles).set("TYPE", "C").add();
  g.finish();
}

void writeDictionaries(const std::string& dir, Random& rnd, const std::vector<Account>& chart) {
  // Pairs of dimension and prefix. At least one must keep a prefix, or the redraw for accounts
  // limited to prefixed dimensions would never end.
  const std::vector<std::pair<std::string, std::string>> dims = {
      {"KOSGU", ANSI("К").str()}, {"DEPT", ""},  {"STORE", ""},          {"PARTNER", ""},     {"BUDGET", ANSI("Б").str()},
      {"ITEM", ""},         {"CONTRACT", ANSI("Д-").str()}, {"PROJECT", ANSI("ПР").str()}, {"KBK", ANSI("-КБК").str()}, {"EMPL", ""}};
  {
    TableWriter t(dir, dimensionLayout());
    for (const auto& [id, pref] : dims) t.row().set("DIM_ID", id).set("PREF_SUF", pref).add();
    t.finish();
  }
  {
    TableWriter t(dir, segmentLayout());
    for (const Account& a : chart) {
      if (!a.analytic || a.deleted) continue;
      const int n = rnd.between(1, 3);
      // Some accounts have only dimensions with a prefix (their codes act as
      // sub-accounts in budget mode), some a dimension that is not defined.
      const bool prefixedOnly = rnd.chance(0.4);
      for (int i = 0; i < n; ++i) {
        std::string dim;
        if (rnd.chance(0.05)) {
          dim = "OLDDIM";
        } else {
          // A pointer, so that the redraw can move it to another pair; a reference could not be
          // rebound.
          const std::pair<std::string, std::string>* d = &rnd.pick(dims);
          while (prefixedOnly && d->second.empty()) d = &rnd.pick(dims);
          dim = d->first;
        }
        t.row().set("SCHET", a.code).set("DIM_ID", dim).add();
      }
    }
    t.finish();
  }
  // Matched by position with minorDictionaryLayouts(): list i fills the first field of layout i. A
  // layout added or moved there needs the same change here, and there must be no fewer lists than
  // layouts.
  const std::vector<std::vector<std::string>> rows = {
      {"MAIN", "PLAN_SCH", "PLAN0", "ANALIT0", "LEDGER"},
      {"SEG1", "SEG2", "SEG3"},
      {"ITEM1", "ITEM2", "ITEM3", "ITEM4"},
      {"GROUP1", "GROUP2"},
      {"00001", "00002", "00003"},
      {kRoubles, "USD", "EUR"},
      {ANSI("ООО Ромашка").str(), ANSI("ИП Иванов").str(), "ACME Ltd"},
      {"F1", "F2"},
      {"S1", "S2", "S3"},
      {"E1"}};
  const auto layouts = minorDictionaryLayouts();
  for (size_t i = 0; i < layouts.size(); ++i) {
    TableWriter t(dir, layouts[i]);
    for (const std::string& v : rows[i]) t.row().set(layouts[i].fields[0].name, v).add();
    t.finish();
  }
}

}  // namespace

std::string identifierAlphabet() {
  std::string a = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 0xC0 to 0xDB are 28 Cyrillic capitals in the Windows code page; with the 36 digits and Latin
  // letters they make 64 symbols.
  for (int c = 0xC0; c <= 0xDB; ++c) a += static_cast<char>(c);
  return a;
}

BankSummary generateBank(const std::string& dir, const BankOptions& o) {
  // Fewer than 6 accounts are accepted here and raised to 6 by the builder. No operations at all
  // is valid too: the loop that divides by their number then never runs.
  if (o.months < 1 || o.accounts < 1 || o.analyticShare < 0 || o.analyticShare > 1)
    throw xbase::Error("generate", dir, "months and accounts must be positive, the analytic share between 0 and 1");
  std::filesystem::create_directories(std::filesystem::path(dir) / "ini");
  Random rnd(o.seed);
  BankSummary s;
  const Date start = xbase::makeDate(o.startYear, 1, 1);
  const Date priorYear = xbase::makeDate(o.startYear - 1, 1, 1);

  std::vector<Account> chart = ChartBuilder(rnd, o).build();
  // The edge accounts get no opening balance and no random operation: they
  // move only as they plan it.
  const std::size_t regularRows = chart.size();
  std::optional<EdgeAccounts> edges;
  if (o.edgeAccounts) {
    // Seeded on its own, so creating the edge accounts takes nothing from the shared sequence.
    // Kept until the journal is written, where it supplies its operations.
    edges.emplace(o.seed);
    edges->addTo(chart);
  }
  // Pointers into `chart`: nothing may be added to or removed from it from here on.
  std::vector<const Account*> posting;
  for (std::size_t i = 0; i < chart.size(); ++i) {
    const Account& a = chart[i];
    if (a.status == '0') ++s.groups;
    if (a.status != '0' && !a.deleted) {
      // Edge accounts count in the summary but stay out of `posting`, which is what random
      // balances and operations draw from.
      if (i < regularRows) posting.push_back(&a);
      ++s.postingAccounts;
      if (a.analytic) ++s.analyticAccounts;
    }
  }
  // With a single account the search below for a credit account other than the debit one would
  // never end.
  if (posting.size() < 2) throw xbase::Error("generate", dir, "the chart needs at least two posting accounts");

  {
    TableWriter t(dir, chartLayout());
    for (const Account& a : chart)
      t.row()
          .set("SCHET", a.code)
          .set("NAME", a.name)
          .set("STATUS", std::string(1, a.status))
          .set("PSCHET_CTG", a.category)
          .set("ANALIT_Y_N", a.analytic)
          .set("TYPE_SCH", a.typeSch)
          .set("TYPE_SALDO", std::string(1, a.typeSaldo))
          .add(a.deleted);
    t.finish();
  }

  // Opening balances: most posting accounts, in roubles at the period start;
  // some in another currency, some of an earlier period, some zero.
  {
    TableWriter plan0(dir, openingLayout());
    TableWriter analit0(dir, analyticOpeningLayout());
    auto opening = [&](const std::string& code, const std::string& currency, Date d, double dt, double kt) {
      plan0.row().set("SCHET", code).set("VALUTA", currency).set("DATE", d).set("DT_BEGIN", dt).set("KT_BEGIN", kt).add();
    };
    for (const Account* a : posting) {
      if (!rnd.chance(0.75)) continue;
      double dt = 0, kt = 0;
      // 0-4 leaves both sides zero, 5-7 makes them cancel out, and the rest follow the account's
      // type. A type in the wrong code page matches neither comparison and gets a debit balance
      // like an active account.
      const uint64_t kind = rnd.below(100);
      if (kind < 5) {
        // zero on both sides
      } else if (kind < 8) {
        dt = randomAmount(rnd);
        kt = -dt;  // adds up to zero
      } else if (a->typeSch == kPassive) {
        kt = randomAmount(rnd);
      } else if (a->typeSch == kActivePassive && rnd.chance(0.5)) {
        dt = randomAmount(rnd);
        kt = randomAmount(rnd);
      } else {
        dt = randomAmount(rnd);
      }
      opening(a->code, kRoubles, start, dt, kt);
      // Three independent draws, so one account can have up to four opening rows.
      if (rnd.chance(0.08)) opening(a->code, "USD", start, randomAmount(rnd), 0);
      if (rnd.chance(0.03)) opening(a->code, kRoublesAnsi, start, randomAmount(rnd), 0);
      if (rnd.chance(0.05)) opening(a->code, kRoubles, priorYear, randomAmount(rnd), 0);
      if (a->analytic && !rnd.chance(0.05)) {
        const int n = rnd.between(1, static_cast<int>(std::min<size_t>(4, a->codes.size())));
        for (int i = 0; i < n; ++i) {
          const uint64_t r = rnd.below(100);
          std::string code = r < 5 ? std::string() : codeVariant(rnd, rnd.pick(a->codes));
          // One draw decides both sides: 5 gives a debit only, 4 gives both, 3 leaves both zero,
          // and 14 gives both because it divides by 7. The amounts are not made to add up to the
          // account's own opening balance.
          const double adt = r % 3 == 0 ? 0 : randomAmount(rnd);
          const double akt = r % 3 == 1 || r % 7 == 0 ? randomAmount(rnd) : 0;
          analit0.row()
              .set("SCHET", a->code)
              .set("CODE", code)
              .set("VALUTA", rnd.chance(0.07) ? std::string("USD") : kRoubles)
              .set("DT_BEGIN", adt)
              .set("KT_BEGIN", akt)
              .add();
        }
      }
    }
    // Rows the filter drops: no account, and an account the chart lacks.
    opening("", kRoubles, start, 500, 0);
    opening("ZZ99", kRoubles, start, 1000, 0);
    // Rows written, the two that the filter drops included.
    s.openingRows = static_cast<int>(plan0.rows());
    s.analyticOpeningRows = static_cast<int>(analit0.rows());
    plan0.finish();
    analit0.finish();
  }

  writeDictionaries(dir, rnd, chart);
  writeSettings(dir, o);

  // Operations spread over the months in roughly the order they were entered.
  {
    TableWriter main(dir, mainLayout());
    const Date end = xbase::addMonths(start, o.months);
    const int days = end.jdn - start.jdn;
    const std::vector<std::string> users = {"BUH1", "BUH2", "ADMIN", "KASSA", ANSI("ИВАНОВ").str()};
    std::vector<std::string> foreignCodes = {"X-1", "X-2", ANSI("прочее").str()};
    for (uint64_t i = 0; i < o.operations; ++i) {
      // Spreads the operations evenly, then shifts each by up to two days: of 1000 over 366 days,
      // number 500 falls on day 183, give or take two. The clamp keeps the shifted ends inside the
      // period.
      int day = static_cast<int>((static_cast<double>(i) * days) / static_cast<double>(o.operations)) + rnd.between(-2, 2);
      day = std::clamp(day, 0, days - 1);
      const Date d{start.jdn + day};
      const Account* dt = rnd.pick(posting);
      const Account* kt = dt;
      while (kt == dt) kt = rnd.pick(posting);
      // Usually a code of the account's own list, or none for an account without analytics; 3% go
      // the other way, a missing code or a foreign one.
      auto code = [&](const Account* a) {
        if (a->analytic) return rnd.chance(0.03) ? std::string() : codeVariant(rnd, rnd.pick(a->codes));
        return rnd.chance(0.03) ? rnd.pick(foreignCodes) : std::string();
      };
      std::string dtCode = code(dt), ktCode = code(kt);
      std::string dtAccount = dt->code, ktAccount = kt->code;
      // In a thousand, about 5 lose the debit side, 5 lose the credit side and 2 are debited to
      // the deleted account, keeping the code drawn for the account it replaces.
      const uint64_t r = rnd.below(1000);
      if (r < 5) dtAccount.clear(), dtCode.clear();
      else if (r < 10) ktAccount.clear(), ktCode.clear();
      else if (r < 12) dtAccount = "59";
      double sum = randomAmount(rnd);
      if (rnd.chance(0.01)) sum = -sum;
      char ndoc[16];
      // Starts at 000001 and wraps: the millionth operation gets 000000, and numbers repeat from
      // there.
      std::snprintf(ndoc, sizeof ndoc, "%06u", static_cast<unsigned>((i + 1) % 1000000));
      // The identifier, user, entry date and delete mark are drawn inside this chain, so
      // reordering its calls changes the data for a given seed.
      main.row()
          .set("DATAOPER", d)
          .set("NDOC", ndoc)
          .set("DT_SCHET", dtAccount)
          .set("KT_SCHET", ktAccount)
          .set("DT_CODE", dtCode)
          .set("KT_CODE", ktCode)
          .set("SUMMA", sum)
          .set("IDMAIN", rnd.chance(0.03) ? std::string() : randomIdentifier(rnd))
          .set("USER_CODE", rnd.pick(users))
          .set("USER_DATE", Date{d.jdn + rnd.between(0, 5)})
          .add(rnd.chance(0.002));
    }
    // Entered after the others, as late entries are.
    if (edges) {
      int entered = 0;
      for (const EdgeOperation& e : edges->operations(start, o.months, posting)) {
        char ndoc[16];
        // The letter keeps these document numbers apart from the all-digit ones above.
        std::snprintf(ndoc, sizeof ndoc, "E%05d", ++entered % 100000);
        main.row()
            .set("DATAOPER", e.date)
            .set("NDOC", ndoc)
            .set("DT_SCHET", e.debit)
            .set("KT_SCHET", e.credit)
            .set("DT_CODE", e.debitCode)
            .set("KT_CODE", e.creditCode)
            .set("SUMMA", e.amount)
            .set("IDMAIN", randomIdentifier(rnd))
            .set("USER_CODE", "BUH1")
            .set("USER_DATE", e.date)
            .add();
      }
    }
    s.operations = main.rows();
    main.finish();
  }

  // The ledger tables are created without rows.
  for (const TableLayout& l : ledgerLayouts()) TableWriter(dir, l).finish();

  const std::filesystem::path root(dir);
  // labelVariant in start-up takes the character 13 places after the start of "LBL_TYPE": 8
  // letters, 4 blanks and "=" fill places 0 to 12, so the variant letter sits at 13. Changing the
  // blanks would make it read another character.
  writeFile(root / "labelinfo.dat",
            std::string("[LABEL]\r\nLBL_TYPE    =") + (o.budget ? "B" : "H") + "\r\nLBL_NAME    =BANK\r\n");
  writeFile(root / "ini" / "mindataoper.inc", "        ");
  return s;
}

}  // namespace gen

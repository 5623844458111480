#include "balance_ledger.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/engine.h"

namespace dbftool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kAmountFields[6] = {"DT0", "KT0", "DT", "KT", "DT1", "KT1"};

// The rows of one account (one analytic code, one category total) by month.
struct MonthRow {
  MonthIndex month = 0;
  Amounts amounts;
};
struct Series {
  std::string shown;  // the code as the first row stores it, trailing blanks cut
  int level = 0;      // the largest level the rows carry
  std::vector<MonthRow> rows;
};

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string textOf(const xbase::Value& v) { return v.isText() ? v.text() : std::string(); }

int64_t centsOf(const xbase::Value& v) { return v.isNumber() ? std::llround(v.number() * 100.0) : 0; }

MonthIndex monthOf(xbase::Date d) { return xbase::year(d) * 12 + xbase::month(d) - 1; }

// A table of the databank, shared and read-only: the accounting application
// and a rebuild may have it open. Read in record order, not through an
// index, so that an index a killed writer left unsound cannot hide rows.
class TableReader {
 public:
  TableReader(xbase::Engine& engine, const std::string& dir, const std::string& name) : engine_(engine) {
    const std::string file = name + ".dbf";
    path_ = (fs::path(dir) / file).string();
    if (!engine.fileExists(file)) throw BalanceError(path_ + ": no such table");
    xbase::OpenStatus status = xbase::OpenStatus::Failed;
    try {
      status = engine.use(file, name, xbase::Mode::ReadOnly);
    } catch (const xbase::Error& e) {
      throw BalanceError(path_ + ": " + e.description());
    }
    switch (status) {
      case xbase::OpenStatus::Ok:
        break;
      case xbase::OpenStatus::NotFound:
        throw BalanceError(path_ + ": no such table");
      case xbase::OpenStatus::SharingViolation:
        throw BalanceError(path_ + ": held exclusively by another program (a rebuild running?)");
      default:
        throw BalanceError(path_ + ": cannot be opened (access denied)");
    }
    area_ = &engine.current();
    area_->setOrder(0);
    area_->goTop();
  }
  ~TableReader() { engine_.close(area_->alias()); }
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // Position of a field; BalanceError naming the table when it lacks it.
  int field(const char* name) const {
    const int pos = area_->fieldPos(name);
    if (pos == 0) throw BalanceError(path_ + ": no field " + name);
    return pos;
  }
  bool hasField(const char* name) const { return area_->fieldPos(name) != 0; }

  // Calls `fn` with every visible row; engine faults name the table.
  template <typename Fn>
  void forEachRow(Fn&& fn) {
    try {
      for (area_->goTop(); !area_->eof(); area_->skip()) fn(*area_);
    } catch (const xbase::Error& e) {
      throw BalanceError(path_ + ": " + e.description());
    }
  }

 private:
  xbase::Engine& engine_;
  std::string path_;
  xbase::WorkArea* area_ = nullptr;
};

Amounts amountsOf(xbase::WorkArea& area, const std::array<int, 6>& pos) {
  Amounts a;
  for (size_t i = 0; i < 6; ++i) a.cents[i] = centsOf(area.fieldGet(pos[i]));
  return a;
}

std::array<int, 6> amountFields(const TableReader& t) {
  std::array<int, 6> pos{};
  for (size_t i = 0; i < 6; ++i) pos[i] = t.field(kAmountFields[i]);
  return pos;
}

void addRow(Series& s, const std::string& stored, int level, MonthIndex month, const Amounts& a) {
  if (s.shown.empty()) s.shown = rtrim(stored);
  s.level = std::max(s.level, level);
  s.rows.push_back({month, a});
}

// The period's figures of one series: the opening balance of its first row
// in the period, the turnovers of its rows in the period and the closing
// balance of the last. A series without a row in the period whose last row
// before it closes with a balance keeps that balance: the ledger only
// carries rows forward as far as its last rebuild reached. Nothing when the
// series has nothing to show for the period.
std::optional<Amounts> periodFigures(std::vector<MonthRow>& rows, MonthIndex from, MonthIndex to) {
  std::stable_sort(rows.begin(), rows.end(), [](const MonthRow& a, const MonthRow& b) { return a.month < b.month; });
  const MonthRow* before = nullptr;
  const MonthRow* first = nullptr;
  const MonthRow* last = nullptr;
  Amounts sum;
  for (const MonthRow& r : rows) {
    if (r.month < from) before = &r;
    if (r.month < from || r.month > to) continue;
    if (!first) first = &r;
    last = &r;
    sum.cents[2] += r.amounts.cents[2];
    sum.cents[3] += r.amounts.cents[3];
  }
  if (first) {
    sum.cents[0] = first->amounts.cents[0];
    sum.cents[1] = first->amounts.cents[1];
    sum.cents[4] = last->amounts.cents[4];
    sum.cents[5] = last->amounts.cents[5];
    return sum;
  }
  if (!before || (before->amounts.cents[4] == 0 && before->amounts.cents[5] == 0)) return std::nullopt;
  Amounts carried;
  carried.cents[0] = carried.cents[4] = before->amounts.cents[4];
  carried.cents[1] = carried.cents[5] = before->amounts.cents[5];
  return carried;
}

int levelOf(const std::string& level) {
  const std::string t = rtrim(level);
  return t.size() == 1 && t[0] >= '0' && t[0] <= '9' ? t[0] - '0' : 1;
}

struct LedgerSeries {
  std::map<std::string, Series> accounts;    // by upper-case code
  std::map<std::string, Series> categories;  // total rows by upper-case category
  bool any = false;
  MonthIndex first = 0, last = 0;
};

LedgerSeries readLedger(xbase::Engine& engine, const std::string& dir) {
  TableReader t(engine, dir, "mledger");
  const int schet = t.field("SCHET"), date = t.field("DATE"), level = t.field("LEVEL"), category = t.field("PSCHET");
  const auto amounts = amountFields(t);
  LedgerSeries out;
  t.forEachRow([&](xbase::WorkArea& a) {
    const xbase::Value d = a.fieldGet(date);
    if (!d.isDate() || d.date().empty()) return;  // a row without a month belongs to no period
    const MonthIndex month = monthOf(d.date());
    out.first = out.any ? std::min(out.first, month) : month;
    out.last = out.any ? std::max(out.last, month) : month;
    out.any = true;
    const std::string code = textOf(a.fieldGet(schet));
    const int lv = levelOf(textOf(a.fieldGet(level)));
    if (lv == 0) {
      const std::string cat = textOf(a.fieldGet(category));
      addRow(out.categories[xbase::upper(rtrim(cat))], cat, 0, month, amountsOf(a, amounts));
    } else {
      addRow(out.accounts[xbase::upper(rtrim(code))], code, lv, month, amountsOf(a, amounts));
    }
  });
  return out;
}

// Analytic rows by upper-case account, then by upper-case code.
std::map<std::string, std::map<std::string, Series>> readAnalytics(xbase::Engine& engine, const std::string& dir) {
  TableReader t(engine, dir, "mledgera");
  const int schet = t.field("SCHET"), code = t.field("CODE"), date = t.field("DATE");
  const auto amounts = amountFields(t);
  std::map<std::string, std::map<std::string, Series>> out;
  t.forEachRow([&](xbase::WorkArea& a) {
    const xbase::Value d = a.fieldGet(date);
    if (!d.isDate() || d.date().empty()) return;
    const std::string c = textOf(a.fieldGet(code));
    addRow(out[xbase::upper(rtrim(textOf(a.fieldGet(schet))))][xbase::upper(rtrim(c))], c, 0, monthOf(d.date()),
           amountsOf(a, amounts));
  });
  return out;
}

std::map<std::string, std::string> readAccountNames(xbase::Engine& engine, const std::string& dir) {
  TableReader t(engine, dir, "plan_sch");
  const int schet = t.field("SCHET");
  const int name = t.hasField("NAME") ? t.field("NAME") : 0;
  std::map<std::string, std::string> out;
  t.forEachRow([&](xbase::WorkArea& a) {
    out.emplace(xbase::upper(rtrim(textOf(a.fieldGet(schet)))), name ? rtrim(textOf(a.fieldGet(name))) : "");
  });
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::optional<MonthIndex> parseMonth(const std::string& text) {
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2));
  if (year < 1 || month < 1 || month > 12) return std::nullopt;
  return year * 12 + month - 1;
}

std::string monthText(MonthIndex month) {
  const int year = month / 12, m = month % 12 + 1;
  std::string y = std::to_string(year);
  y.insert(0, y.size() < 4 ? 4 - y.size() : 0, '0');
  return y + (m < 10 ? "-0" : "-") + std::to_string(m);
}

Amounts& Amounts::operator+=(const Amounts& other) {
  for (size_t i = 0; i < cents.size(); ++i) cents[i] += other.cents[i];
  return *this;
}

bool Amounts::zero() const {
  return std::all_of(cents.begin(), cents.end(), [](int64_t c) { return c == 0; });
}

TrialBalance readTrialBalance(const BalanceRequest& request) {
  std::error_code ec;
  if (!fs::is_directory(request.dir, ec)) throw BalanceError(request.dir + ": no such directory");
  xbase::EngineSettings settings;
  settings.defaultDirectory = request.dir;
  xbase::Engine engine(settings);

  LedgerSeries ledger = readLedger(engine, request.dir);
  TrialBalance tb;
  if (!ledger.any) {
    tb.ledgerEmpty = true;
    return tb;
  }
  tb.firstMonth = ledger.first;
  tb.lastMonth = ledger.last;
  // A period given by one end only reaches the ledger's other end, or is
  // that one month when it lies beyond it.
  tb.from = request.from.value_or(request.to ? std::min(*request.to, ledger.first) : ledger.first);
  tb.to = request.to.value_or(request.from ? std::max(*request.from, ledger.last) : ledger.last);
  tb.periodEmpty = tb.from > ledger.last || tb.to < ledger.first;
  if (!tb.periodEmpty) {
    // Months the ledger spans may still hold no row at all.
    tb.periodEmpty = true;
    for (const auto* group : {&ledger.accounts, &ledger.categories})
      for (const auto& [key, series] : *group)
        for (const MonthRow& r : series.rows)
          if (r.month >= tb.from && r.month <= tb.to) tb.periodEmpty = false;
  }
  if (tb.periodEmpty) return tb;

  const auto names = readAccountNames(engine, request.dir);
  std::map<std::string, std::map<std::string, Series>> analytics;
  if (request.analytics) analytics = readAnalytics(engine, request.dir);
  const std::string prefix = xbase::upper(request.accountPrefix);

  for (auto& [key, series] : ledger.accounts) {
    if (!prefix.empty() && !startsWith(key, prefix)) continue;
    if (request.depth > 0 && series.level > request.depth) continue;
    const auto figures = periodFigures(series.rows, tb.from, tb.to);
    if (!figures) continue;
    BalanceLine line;
    line.account = series.shown;
    const auto name = names.find(key);
    if (name != names.end()) line.name = name->second;
    line.level = series.level;
    line.amounts = *figures;
    tb.lines.push_back(line);
    const auto codes = analytics.find(key);
    if (codes == analytics.end()) continue;
    for (auto& [codeKey, codeSeries] : codes->second) {
      const auto codeFigures = periodFigures(codeSeries.rows, tb.from, tb.to);
      if (!codeFigures) continue;
      BalanceLine a;
      a.kind = BalanceLine::Kind::Analytic;
      a.account = series.shown;
      a.code = codeSeries.shown;
      a.level = series.level;
      a.amounts = *codeFigures;
      tb.lines.push_back(a);
    }
  }
  // The category totals cover every account of the category: they would not
  // add up to a selection of accounts.
  if (!prefix.empty()) return tb;
  BalanceLine grand;
  grand.kind = BalanceLine::Kind::GrandTotal;
  grand.level = 0;
  bool anyTotal = false;
  for (auto& [key, series] : ledger.categories) {
    const auto figures = periodFigures(series.rows, tb.from, tb.to);
    if (!figures) continue;
    BalanceLine total;
    total.kind = BalanceLine::Kind::CategoryTotal;
    total.account = series.shown;
    total.level = 0;
    total.amounts = *figures;
    grand.amounts += *figures;
    tb.lines.push_back(total);
    anyTotal = true;
  }
  if (anyTotal) tb.lines.push_back(grand);
  return tb;
}

}  // namespace dbftool

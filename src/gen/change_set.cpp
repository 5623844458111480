/*
 * Edits an existing databank's journal with random additions, alterations and deletions drawn from
 * a seed. applyChangeSet starts the application up on the directory, then has a Changer load the
 * chart and the journal into memory and run the edits. Each edit goes to the Main table and to the
 * in-memory list of operations, so a later edit picks from the journal as it then stands. After
 * unlocking its record, each edit reports the dates and accounts it touched through mark, and run
 * reads the resulting marker back for the summary.
 */
#include "gen/change_set.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "app/startup.h"
#include "gen/random.h"
#include "settings/mindataoper.h"
#include "tables/util.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/work_area.h"

namespace gen {
namespace {

using xbase::Date;
using xbase::Value;

// A journal record as last read or written here. A recno of 0 means it was deleted during this
// run; real record numbers start at 1.
struct Operation {
  uint32_t recno;
  Date date;
  std::string debit, credit;
};

struct ChartAccount {
  std::string code;
  bool analytic;
};

// A value that is not text comes back as an empty string.
std::string textField(xbase::WorkArea& a, const char* name) {
  Value v = a.fieldGet(name);
  return v.isText() ? v.text() : std::string();
}

Date dateField(xbase::WorkArea& a, const char* name) {
  Value v = a.fieldGet(name);
  return v.isDate() ? v.date() : Date{};
}

class Changer {
 public:
  Changer(tables::Rt& rt, uint64_t seed, const ChangeOptions& options)
      : rt_(rt), rnd_(seed ^ 0xC4A26E5EULL), lastMonthOnly_(options.lastMonthOnly),
        touchOrderEnds_(options.touchOrderEnds) {}

  void load() {
    xbase::WorkArea& plan = rt_.engine.select("Plan");
    plan.goTop();
    while (!plan.eof()) {
      // Groups, status "0", stay out of the chart, so no edit posts to them.
      if (textField(plan, "STATUS") != "0") {
        Value analytic = plan.fieldGet("ANALIT_Y_N");
        chart_.push_back({textField(plan, "SCHET"), analytic.isLogical() && analytic.logical()});
      }
      plan.skip();
    }
    if (!tables::NETUSEORD(rt_, "Main", "main", Value("DATA_NDOC")))
      throw xbase::Error("change set", "main.dbf", "the journal cannot be opened shared");
    xbase::WorkArea& main = rt_.engine.current();
    main.goTop();
    while (!main.eof()) {
      Operation op{main.recno(), dateField(main, "DATAOPER"), textField(main, "DT_SCHET"), textField(main, "KT_SCHET")};
      if (!op.date.empty()) {
        // first_ starts empty, so the first dated record sets it; undated records do not affect
        // the range.
        first_ = first_.empty() ? op.date : std::min(first_, op.date);
        last_ = std::max(last_, op.date);
      }
      // Repeated codes are kept, so codeFor picks a frequent code more often. The upper-case key
      // brings together spellings of an account that differ only in case.
      for (auto [account, code] : {std::pair{op.debit, textField(main, "DT_CODE")}, std::pair{op.credit, textField(main, "KT_CODE")}})
        if (code.find_first_not_of(' ') != std::string::npos) codes_[xbase::upper(account)].push_back(code);
      ops_.push_back(op);
      main.skip();
    }
    // The edits rely on this: add needs two accounts to find a differing credit side, pickLive
    // needs operations and changeDate needs a date range.
    if (chart_.size() < 2 || ops_.empty() || first_.empty())
      throw xbase::Error("change set", "main.dbf", "the databank has no operations or too few accounts to change");
  }

  ChangeSummary run() {
    ChangeSummary s;
    // One unit per 200 operations: 2000 give a scale of 10, and anything under 400 gives 1.
    const int scale = std::clamp(static_cast<int>(ops_.size() / 200), 1, 2000);
    // These are numbers of attempts. An edit that finds no operation or gets no lock is not
    // counted in the summary.
    const int adds = rnd_.between(1, scale), alters = rnd_.between(1, scale), deletes = rnd_.between(0, scale);
    for (int i = 0; i < adds; ++i) s.added += add() ? 1 : 0;
    for (int i = 0; i < alters; ++i) s.altered += alter() ? 1 : 0;
    for (int i = 0; i < deletes; ++i) s.deleted += remove() ? 1 : 0;
    if (touchOrderEnds_) {
      const auto byKey = [](const ChartAccount& a, const ChartAccount& b) {
        return xbase::upper(a.code) < xbase::upper(b.code);
      };
      // chart_ does not change after load, so the pointers passed to add stay valid.
      const auto [first, last] = std::minmax_element(chart_.begin(), chart_.end(), byKey);
      s.added += add(&*first) ? 1 : 0;
      s.added += add(&*last) ? 1 : 0;
    }
    const Date marker = settings::MINDATAOPER(rt_);
    s.marker = marker.empty() ? std::string(8, ' ') : xbase::dtos(marker);
    return s;
  }

 private:
  // Most edits fall in the latest month; some reach back to any month.
  Date changeDate() {
    const Date lastMonth = xbase::bom(last_);
    const Date from = lastMonthOnly_ || rnd_.chance(0.6) ? std::max(first_, lastMonth) : first_;
    // The + 1 lets the last day itself be drawn: from the 1st to the 31st there are 31 choices.
    return Date{from.jdn + static_cast<int32_t>(rnd_.below(static_cast<uint64_t>(last_.jdn - from.jdn + 1)))};
  }

  // An operation to alter or delete: any live one, or one of the latest month.
  bool eligible(const Operation& op) const {
    return op.recno != 0 && (!lastMonthOnly_ || op.date >= xbase::bom(last_));
  }

  const ChartAccount& account() { return rnd_.pick(chart_); }

  std::string codeFor(const ChartAccount& a) {
    // An account without codes in the loaded journal gets a blank one; otherwise about one draw in
    // ten is left blank.
    auto it = codes_.find(xbase::upper(a.code));
    if (it == codes_.end() || it->second.empty()) return {};
    return rnd_.chance(0.9) ? rnd_.pick(it->second) : std::string();
  }

  // Spreads amounts evenly over orders of magnitude, in whole hundredths: a draw of 0 gives 1.01,
  // and 0.5 gives 3162.28.
  double amount() { return std::floor(std::exp(rnd_.unit() * std::log(1e7)) * 100.0 + 1.0) / 100.0; }

  xbase::WorkArea& main() { return rt_.engine.select("Main"); }

  void writeSides(xbase::WorkArea& m, const ChartAccount& dt, const ChartAccount& kt) {
    m.fieldPut("DT_SCHET", Value(dt.code));
    m.fieldPut("KT_SCHET", Value(kt.code));
    m.fieldPut("DT_CODE", Value(codeFor(dt)));
    m.fieldPut("KT_CODE", Value(codeFor(kt)));
  }

  void mark(Date d, const std::string& dt, const std::string& kt) { settings::MINDATAOPER(rt_, d, dt, kt); }

  // An operation of `debit` when given, else of a random account.
  bool add(const ChartAccount* debit = nullptr) {
    xbase::WorkArea& m = main();
    if (!tables::ADDREC(rt_)) return false;
    const Date d = changeDate();
    const ChartAccount& dt = debit ? *debit : account();
    // Sides are compared by address, so a debit passed in must be an element of chart_.
    const ChartAccount* kt = &account();
    while (kt == &dt) kt = &account();
    m.fieldPut("DATAOPER", Value(d));
    m.fieldPut("NDOC", Value(std::string("N") + std::to_string(rnd_.below(100000))));
    writeSides(m, dt, *kt);
    m.fieldPut("SUMMA", Value(amount()));
    m.fieldPut("IDMAIN", Value(rnd_.chance(0.9) ? tables::XGUID22(rt_) : std::string()));
    const uint32_t recno = m.recno();
    m.unlock();
    ops_.push_back({recno, d, dt.code, kt->code});
    mark(d, dt.code, kt->code);
    return true;
  }

  // Gives up after 20 draws and returns null, as when few operations are eligible. The pointer
  // holds only until add next grows ops_.
  Operation* pickLive() {
    for (int tries = 0; tries < 20; ++tries) {
      Operation& op = rnd_.pick(ops_);
      if (eligible(op)) return &op;
    }
    return nullptr;
  }

  bool alter() {
    Operation* op = pickLive();
    if (!op) return false;
    xbase::WorkArea& m = main();
    m.goTo(op->recno);
    if (m.eof() || !tables::RECLOCK(rt_)) return false;
    // Copied first because the switch changes *op in place, and the old state is still needed for
    // marking.
    const Operation before = *op;
    switch (rnd_.below(4)) {
      case 0: m.fieldPut("SUMMA", Value(amount())); break;
      case 1:
        op->date = changeDate();
        m.fieldPut("DATAOPER", Value(op->date));
        break;
      case 2: {
        // Account and code are replaced together, since a code belongs to its account.
        const ChartAccount& a = account();
        const bool debit = rnd_.chance(0.5);
        m.fieldPut(debit ? "DT_SCHET" : "KT_SCHET", Value(a.code));
        m.fieldPut(debit ? "DT_CODE" : "KT_CODE", Value(codeFor(a)));
        (debit ? op->debit : op->credit) = a.code;
        break;
      }
      default: {
        op->date = changeDate();
        m.fieldPut("DATAOPER", Value(op->date));
        m.fieldPut("SUMMA", Value(amount()));
        break;
      }
    }
    m.unlock();
    // The application marks both the old and the new state of the operation.
    mark(before.date, before.debit, before.credit);
    mark(op->date, op->debit, op->credit);
    return true;
  }

  bool remove() {
    Operation* op = pickLive();
    if (!op) return false;
    xbase::WorkArea& m = main();
    m.goTo(op->recno);
    if (m.eof() || !tables::RECLOCK(rt_)) return false;
    // Deletion only flags the record, so the record numbers held in ops_ remain right.
    m.deleteRecord();
    m.unlock();
    mark(op->date, op->debit, op->credit);
    // The entry stays in the list, but eligible now rejects it, so it cannot be picked again.
    op->recno = 0;
    return true;
  }

  tables::Rt& rt_;
  Random rnd_;
  bool lastMonthOnly_;
  bool touchOrderEnds_;
  std::vector<ChartAccount> chart_;
  std::vector<Operation> ops_;
  std::map<std::string, std::vector<std::string>> codes_;
  // Date range of the journal as loaded. Edits draw dates inside it and never update it.
  Date first_, last_;
};

}  // namespace

// A call with only a directory and a seed lands here, as this overload has the default argument.
ChangeSummary applyChangeSet(const std::string& dir, uint64_t seed, bool lastMonthOnly) {
  ChangeOptions options;
  options.lastMonthOnly = lastMonthOnly;
  return applyChangeSet(dir, seed, options);
}

ChangeSummary applyChangeSet(const std::string& dir, uint64_t seed, const ChangeOptions& options) {
  tables::Rt rt;
  if (!rt.engine.indexDriver()) rt.engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
  std::string d = dir;
  if (d.empty() || (d.back() != '/' && d.back() != '\\')) d += '/';
  // Must precede load, which selects Plan without opening it.
  const int status = app::INIVELT(rt, d);
  if (status != app::kStartupReady)
    throw xbase::Error("change set", dir, "start-up failed with status " + std::to_string(status));
  Changer changer(rt, seed, options);
  changer.load();
  ChangeSummary s = changer.run();
  rt.engine.closeAll();
  return s;
}

}  // namespace gen

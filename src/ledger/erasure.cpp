// Period erasure: before the postings, the ledger is cleared from the start
// month on (every row for a full rebuild, the changed accounts' rows from
// their change month for an incremental one), with the correspondence rows
// and source links under every deleted ledger row; orphans are removed when
// the flag file asks for it, and duplicated monthly rows are removed.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "ledger/FMain.h"
#include "ledger/helper_context.h"
#include "ledger/id_list.h"
#include "ledger/ledger_support.h"
#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/byte_compare.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger {

using namespace detail;

namespace {

constexpr int kDuplicateProbe = 100;

// Whether an incremental rebuild rewrites the row of `account` dated `when`:
// the account changed, and the row lies in or after both the first month
// posted and the account's change month (the postings cover exactly that
// range, so an older change date must not leave older rows to be added to).
bool rewritten(Rt& rt, const std::string& account, Date when, const std::string& startMonth) {
  const AccountInfo* info = chartLookup(rt, account);
  if (!info || info->lastUpd.empty()) return false;
  const std::string from = std::max(monthKey(info->lastUpd), startMonth);
  return monthKey(when) >= from;
}

// Whether `id` is the ID of a row of `alias`, looked up through its order ROWID.
bool hasRow(Rt& rt, std::string_view alias, const std::string& id) {
  WorkArea& parent = use(rt, alias);
  const std::string focus = requireOrder(parent, "ROWID");
  const bool found = parent.seek(Value(id));
  parent.setOrder(std::string_view(focus));
  return found;
}

void removeOrphans(Rt& rt, const char* family) {
  const std::string k = std::string(family) + "K", ka = std::string(family) + "KA", m = std::string(family) + "M";
  tables::PROGRESSUPDATE(rt);
  WorkArea& pairs = use(rt, ka);
  OrderWalk pairsWalk(pairs, "remove orphans from");
  for (pairs.goTop(); !pairs.eof(); pairs.skip(1)) {
    const std::string parent = text(pairs, "PARENT_ID");
    if (hasRow(rt, k, parent)) {
      pairsWalk.step();
      continue;
    }
    rt.engine.select(pairs.number());
    deleteRow(rt);
  }
  tables::PROGRESSUPDATE(rt);
  WorkArea& links = use(rt, m);
  OrderWalk linksWalk(links, "remove orphans from");
  for (links.goTop(); !links.eof(); links.skip(1)) {
    const std::string parent = text(links, "PARENT_ID");
    if (hasRow(rt, k, parent) || hasRow(rt, ka, parent)) {
      linksWalk.step();
      continue;
    }
    rt.engine.select(links.number());
    deleteRow(rt);
  }
}

void removeDuplicates(Rt& rt) {
  tables::PROGRESSUPDATE(rt);
  WorkArea& led = use(rt, "MLedger");
  const std::string focus = requireOrder(led, "Schet");
  led.goTop();
  OrderWalk walk(led, "remove duplicated rows from");
  walk.step();
  std::string lastAccount = text(led, "SCHET");
  Date lastDate = date(led, "DATE");
  led.skip(1);
  bool duplicate = false;
  for (int visited = 1; !led.eof(); ++visited, led.skip(1)) {
    if (visited > kDuplicateProbe && !duplicate) break;
    const std::string account = text(led, "SCHET");
    const Date when = date(led, "DATE");
    if (when == lastDate && account == lastAccount) {
      duplicate = true;
      deleteRow(rt);
    } else {
      walk.step();
    }
    lastAccount = account;
    lastDate = when;
  }
  led.setOrder(std::string_view(focus));
}

// Bounds the order in focus to the keys starting with `prefix` while it
// lives, then puts the area's own scope back.
class PrefixScope {
 public:
  PrefixScope(WorkArea& area, const std::string& prefix)
      : area_(area), top_(area.scopeTop()), bottom_(area.scopeBottom()) {
    area.setScopeTop(Value(prefix));
    area.setScopeBottom(Value(prefix));
  }
  ~PrefixScope() {
    area_.setScopeTop(top_);
    area_.setScopeBottom(bottom_);
  }
  PrefixScope(const PrefixScope&) = delete;
  PrefixScope& operator=(const PrefixScope&) = delete;

 private:
  WorkArea& area_;
  Value top_, bottom_;
};

// Deletes the rows of the current area whose PARENT_ID is `parentId` (the
// order in focus is keyed by PARENT_ID), from one seek forward: seeking again
// after each deletion would step over every row already deleted. The scope
// ends the walk at the last key of the parent, so the row after it, which
// lies anywhere in the table, is never read. Adds each deleted row's ID to
// `ids` when given. Every row the walk stands on is deleted and so hidden
// from then on: no row is met twice.
void deleteRowsUnder(Rt& rt, WorkArea& rows, std::string_view parentId, IdList* ids) {
  const std::string parent(parentId);
  if (!rows.seek(Value(parent))) return;
  PrefixScope scope(rows, parent);
  const int fParent = requireField(rows, "PARENT_ID"), fId = ids ? requireField(rows, "ID") : 0;
  for (; !rows.eof() && fieldBytes(rows, fParent) == parentId; rows.skip(1)) {
    if (ids) ids->add(fieldBytes(rows, fId));
    deleteRow(rt);
  }
}

// The parents' identifiers, sorted, for the pass below, which asks it of
// every key. Within a run the keys come in key order, so the place of a
// key's head among the parents is at or just after the place of the key
// before it: a cursor per identifier width moves forward from there, and
// jumps by binary search only when a key comes out of byte order (a new
// run, or a collation that orders bytes otherwise).
class ParentSet {
 public:
  // The lists must outlive the set. A list that is the only one of its
  // width and already sorted is read where it is; others are merged into
  // a sorted copy.
  explicit ParentSet(std::initializer_list<const IdList*> lists) {
    for (const IdList* list : lists) {
      if (list->empty()) continue;
      auto same =
          std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.width == list->width(); });
      if (same == groups_.end()) {
        groups_.emplace_back(list->width()).source = list;
        continue;
      }
      if (same->source) {
        same->own.append(*same->source);
        same->source = nullptr;
      }
      same->own.append(*list);
    }
    for (Group& g : groups_) {
      if (g.source && !g.source->sortedUnique()) {
        g.own.append(*g.source);
        g.source = nullptr;
      }
      if (!g.source) g.own.sortUnique();
      g.count = g.ids().size();
    }
  }
  bool holds(std::string_view id) const {
    for (const Group& g : groups_)
      if (g.width == id.size()) {
        const std::size_t at = lowerBound(g, id.data(), 0, g.count);
        return at < g.count && compare(g, at, id.data()) == 0;
      }
    return false;
  }
  // The length of the longest parent identifier.
  std::size_t longestWidth() const {
    std::size_t w = 0;
    for (const Group& g : groups_) w = std::max(w, g.width);
    return w;
  }
  // Where a parent stands: its width group and its place there.
  struct Place {
    std::uint32_t group = 0;
    std::uint32_t at = 0;
  };
  // Whether `key` starts with one of the parents; `found` then tells which.
  bool startsOne(std::string_view key, Place& found) {
    for (std::size_t k = 0; k < groups_.size(); ++k) {
      Group& g = groups_[k];
      if (g.width > key.size()) continue;
      const std::size_t at = seekNear(g, key.data());
      if (at < g.count && compare(g, at, key.data()) == 0) {
        found = {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(at)};
        return true;
      }
    }
    return false;
  }
  // Whether `id` is the parent at `place`.
  bool isAt(Place place, std::string_view id) const {
    const Group& g = groups_[place.group];
    return g.width == id.size() && compare(g, place.at, id.data()) == 0;
  }
  // Starts loading the parent at `place`, to be asked about soon.
  void prefetch(Place place) const {
    const Group& g = groups_[place.group];
    __builtin_prefetch(g.ids().data() + place.at * g.width);
  }

 private:
  struct Group {
    explicit Group(std::size_t w) : width(w), own(w) {}
    std::size_t width;
    std::size_t count = 0;
    const IdList* source = nullptr;  // the caller's list, when it is used as it is
    IdList own;                      // else the lists merged, in byte order, each once
    std::size_t at = 0;              // where the last head asked about would go
    const IdList& ids() const { return source ? *source : own; }
  };
  static int compare(const Group& g, std::size_t i, const char* head) {
    return xbase::compareBytes(g.ids().data() + i * g.width, head, g.width);
  }
  // The first identifier in [lo, hi) not before `head`; hi when none.
  static std::size_t lowerBound(const Group& g, const char* head, std::size_t lo, std::size_t hi) {
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (compare(g, mid, head) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  static std::size_t seekNear(Group& g, const char* head) {
    std::size_t at = g.at;
    if (at > 0 && compare(g, at - 1, head) >= 0) {
      at = lowerBound(g, head, 0, at);
    } else if (at < g.count && compare(g, at, head) < 0) {
      // Forward in growing steps, then a binary search in the last one.
      std::size_t lo = at + 1, step = 1, hi = lo;
      while (hi < g.count && compare(g, hi, head) < 0) {
        lo = hi + 1;
        step *= 2;
        hi = lo + step - 1;
      }
      at = lowerBound(g, head, lo, std::min(hi, g.count));
    }
    g.at = at;
    return at;
  }
  std::vector<Group> groups_;
};

// Deletes the rows under many parents at once, found in one pass over
// every key of the order in focus: the rows found are then visited in
// record order. A seek per parent reads a page of the order at random for
// each; the pass reads all of them in large runs, which costs less once
// the parents are many. The pass fills no key filter on the way: the
// posting seeks few of these keys again, since it writes rows mostly under
// parents of its own, whose rows it knows.
void deleteRowsUnderAny(Rt& rt, WorkArea& rows, ParentSet wanted, IdList* ids) {
  // Each row found with the parent its key starts with: the row's own
  // PARENT_ID is then checked against that one parent, not searched for.
  struct Found {
    std::uint32_t recno;
    ParentSet::Place parent;
  };
  std::vector<Found> found;
  // The rows of one parent come one after another within a run: a key
  // whose head matches the key before it gets the same answer.
  const std::size_t head = wanted.longestWidth();
  rows.forEachKeyRun([&](const xbase::KeyRun& run) {
    bool hit = false;
    ParentSet::Place parent;
    for (std::size_t i = 0; i < run.count; ++i) {
      const std::string_view key = run.key(i);
      if (i == 0 || key.size() < head || xbase::compareBytes(key.data(), key.data() - run.keyLen, head) != 0)
        hit = wanted.startsOne(key, parent);
      if (hit) found.push_back({run.recnos[i], parent});
    }
  });
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.recno < b.recno; });
  found.erase(std::unique(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.recno == b.recno; }),
              found.end());
  const int fParent = requireField(rows, "PARENT_ID"), fId = ids ? requireField(rows, "ID") : 0;
  if (ids) ids->reserve(ids->size() + found.size());
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i + kAhead < found.size()) wanted.prefetch(found[i + kAhead].parent);
    const Found& f = found[i];
    rows.goTo(f.recno);
    if (rows.eof() || rows.hidden()) continue;
    const std::string_view parentId = fieldBytes(rows, fParent);
    if (!wanted.isAt(f.parent, parentId) && !wanted.holds(parentId)) continue;
    if (ids) ids->add(fieldBytes(rows, fId));
    deleteRow(rt);
  }
}

// From this many parents per row of the table on, the rows under them are
// found by one pass over the order rather than by a seek per parent. Only
// a table held exclusively is read that way: the pass reads the whole order
// under one lock.
constexpr std::uint64_t kRowsPerParentForPass = 64;

bool passPays(Rt& rt, WorkArea& rows, std::size_t parents) {
  return state(rt).ledgerExclusive && parents * kRowsPerParentForPass >= rows.recordCount();
}

// Deletes the rows of `rows` whose PARENT_ID is one of `parents` (each
// list sorted), adding their IDs to `ids` when given. Seeks go in
// identifier order, so they sweep the index once instead of landing on a
// page at random for every parent.
void deleteUnderParents(Rt& rt, WorkArea& rows, std::initializer_list<const IdList*> parents, IdList* ids) {
  std::size_t count = 0;
  for (const IdList* list : parents) count += list->size();
  if (passPays(rt, rows, count)) {
    deleteRowsUnderAny(rt, rows, ParentSet(parents), ids);
  } else {
    for (const IdList* list : parents)
      for (std::size_t i = 0; i < list->size(); ++i) deleteRowsUnder(rt, rows, (*list)[i], ids);
  }
  // Deletions leave the keys as they are, so the index pages read to find
  // the rows go unchanged: they are dropped here rather than kept through
  // the posting, which reads few of them, so that the memory serves it.
  for (xbase::OrderBag* bag : rows.exclusiveIndexFiles()) bag->flushAndDropCache();
}

// Deletes the rows of `alias` whose PARENT_ID is one of `parents` and
// returns their IDs, sorted.
IdList deleteChildren(Rt& rt, const std::string& alias, const IdList& parents) {
  WorkArea& rows = use(rt, alias);
  IdList children(fieldWidth(rows, requireField(rows, "ID")));
  deleteUnderParents(rt, rows, {&parents}, &children);
  children.sortUnique();
  return children;
}

// Deletes the correspondence rows under the ledger rows `ids`, their
// analytic correspondence rows and every source link under either.
void cascade(Rt& rt, const std::string& family, IdList& ids) {
  AreaGuard guard(rt);
  ids.sortUnique();
  const IdList linked = deleteChildren(rt, family + "LedgerK", ids);
  const IdList pairs = deleteChildren(rt, family + "LedgerKA", linked);
  deleteUnderParents(rt, use(rt, family + "LedgerM"), {&linked, &pairs}, nullptr);
  ids.clear();
}

// Ledger rows erased before their dependent rows are: bounds the memory of
// the identifier lists while keeping each sweep long.
constexpr std::size_t kCascadeBatch = 100000;

// The erasures walk the order Date from the start month, deleting the rows
// rewritten; the rows they keep must come in the order's sequence.
void eraseLedgerRows(Rt& rt, const std::string& family, const std::string& startMonth, bool full, bool pack) {
  WorkArea& led = use(rt, family + "Ledger");
  const std::string focus = requireOrder(led, "Date");
  const int fId = requireField(led, "ID");
  IdList erased(fieldWidth(led, fId));
  OrderWalk walk(led, "erase the rows of");
  for (led.seek(Value(startMonth), true); !led.eof(); led.skip(1)) {
    if (!full && !rewritten(rt, text(led, "SCHET"), date(led, "DATE"), startMonth)) {
      walk.step();
      continue;
    }
    erased.add(fieldBytes(led, fId));
    deleteRow(rt);
    if (erased.size() >= kCascadeBatch) cascade(rt, family, erased);
  }
  cascade(rt, family, erased);
  if (pack) MYPACK(rt);
  led.setOrder(std::string_view(focus));
}

void eraseAnalyticRows(Rt& rt, const std::string& family, const std::string& startMonth, bool full, bool pack) {
  WorkArea& an = use(rt, family + "LedgerA");
  const std::string focus = requireOrder(an, "Date");
  OrderWalk walk(an, "erase the rows of");
  for (an.seek(Value(startMonth), true); !an.eof(); an.skip(1)) {
    if (!full && !rewritten(rt, text(an, "SCHET"), date(an, "DATE"), startMonth)) {
      walk.step();
      continue;
    }
    deleteRow(rt);
  }
  if (pack) MYPACK(rt);
  an.setOrder(std::string_view(focus));
}

// The first month erased. Posting from the period start visits the whole
// journal, operations before the period included, so the rows of those
// months are erased too: otherwise every rebuild would add them again.
std::string eraseFromMonth(Rt& rt, Date start) {
  std::string month = monthKey(start);
  if (start != currBeg(rt) || !rt.engine.used("Main00")) return month;
  AreaGuard guard(rt);
  WorkArea& main = use(rt, "Main00");
  main.goTop();
  if (!main.eof()) month = std::min(month, monthKey(date(main, "DATAOPER")));
  return month;
}

// Erases the daily family on a second thread while this one erases the
// monthly family: they share no table. False, with nothing done, when no
// second thread is wanted or to be had.
bool eraseDailyAside(Rt& rt, const std::string& from, bool full) {
  if (!HelperContext::wanted(rt)) return false;
  fillChartCache(rt);
  HelperContext helper(rt, {"SLedger", "SLedgerA", "SLedgerK", "SLedgerKA", "SLedgerM"});
  LedgerState& own = state(helper.rt());
  own.chartCache = state(rt).chartCache;
  own.chartCacheComplete = true;
  std::exception_ptr dailyFailure;
  std::thread daily;
  try {
    daily = std::thread([&] {
      try {
        eraseLedgerRows(helper.rt(), "S", from, full, false);
        eraseAnalyticRows(helper.rt(), "S", from, full, false);
      } catch (...) {
        dailyFailure = std::current_exception();
      }
      xbase::Engine::releaseThreadBuffers();
    });
  } catch (const std::system_error&) {
    return false;
  }
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{daily};
  eraseLedgerRows(rt, "M", from, full, false);
  tables::PROGRESSUPDATE(rt);
  eraseAnalyticRows(rt, "M", from, full, false);
  tables::PROGRESSUPDATE(rt);
  daily.join();
  helper.handBack();
  if (dailyFailure) std::rethrow_exception(dailyFailure);
  tables::PROGRESSUPDATE(rt);
  return true;
}

}  // namespace

void ERASELEDGER(Rt& rt, Date start, bool full) {
  AreaGuard guard(rt);
  LedgerState& st = state(rt);
  const std::string month = monthKey(start);

  if (full && st.ledgerExclusive) {
    WorkArea& led = use(rt, "MLedger");
    const std::string focus = requireOrder(led, "Date");
    led.goTop();
    const std::string firstMonth = led.eof() ? std::string(6, ' ') : monthKey(date(led, "DATE"));
    led.setOrder(std::string_view(focus));
    if (month == monthKey(currBeg(rt)) && month == firstMonth) {
      rt.console.newLine(std::string(OEM("Очистка банка данных за период c ")) + dateText(rt, start) + " ");
      for (const char* name : {"MLedger", "MLedgerA", "MLedgerK", "MLedgerKA", "MLedgerM", "SLedger", "SLedgerA",
                               "SLedgerK", "SLedgerKA", "SLedgerM"}) {
        use(rt, name).zap();
      }
      return;
    }
  }

  rt.console.newLine((full ? OEM("Удаление записей в банке данных за период c ").str()
                           : OEM("Удаление записей в банке данных по заданныи счетам за период c ").str()) +
                     dateText(rt, start) + " ");

  const std::string flagFile = rt.engine.resolve(rt.textVar("V9_DBF_PATH") + "TempLedger21.txt");
  if (platform::fs::exists(flagFile)) {
    removeOrphans(rt, "MLedger");
    removeOrphans(rt, "SLedger");
    platform::fs::remove(flagFile);
  }

  removeDuplicates(rt);
  // An overlay is not packed: the changes put in place keep the records
  // where they are, and a pack would renumber every row of the overlay
  // only to have it matched back, rebuilding its indexes from the rows
  // (which would hide an index that does not agree with its table).
  const bool pack = st.ledgerExclusive && full && !st.overlay;
  const std::string from = eraseFromMonth(rt, start);
  // Packing reports its progress on the console, so it stays on this thread.
  if (!pack && eraseDailyAside(rt, from, full)) return;
  eraseLedgerRows(rt, "M", from, full, pack);
  tables::PROGRESSUPDATE(rt);
  eraseAnalyticRows(rt, "M", from, full, pack);
  tables::PROGRESSUPDATE(rt);
  eraseLedgerRows(rt, "S", from, full, pack);
  tables::PROGRESSUPDATE(rt);
  eraseAnalyticRows(rt, "S", from, full, pack);
}

void DELLEDGERM(Rt& rt, const std::string& parentId, bool monthly) {
  AreaGuard guard(rt);
  deleteRowsUnder(rt, use(rt, monthly ? "MLedgerM" : "SLedgerM"), parentId, nullptr);
}

void MYPACK(Rt& rt, std::optional<std::string_view> text) {
  if (text) rt.console.newLine(*text);
  else tables::PROGRESSUPDATE(rt);
  rt.engine.current().pack();
}

}  // namespace ledger

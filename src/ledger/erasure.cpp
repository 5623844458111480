// Period erasure: before the postings, the ledger is cleared from the start
// month on (every row for a full rebuild, the changed accounts' rows from
// their change month for an incremental one), with the correspondence rows
// and source links under every deleted ledger row; orphans are removed when
// the flag file asks for it, and duplicated monthly rows are removed.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/FMain.h"
#include "ledger/ledger_support.h"
#include "platform/fs.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/core/fast_hash.h"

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
  for (pairs.goTop(); !pairs.eof(); pairs.skip(1)) {
    const std::string parent = text(pairs, "PARENT_ID");
    if (hasRow(rt, k, parent)) continue;
    rt.engine.select(pairs.number());
    deleteRow(rt);
  }
  tables::PROGRESSUPDATE(rt);
  WorkArea& links = use(rt, m);
  for (links.goTop(); !links.eof(); links.skip(1)) {
    const std::string parent = text(links, "PARENT_ID");
    if (hasRow(rt, k, parent) || hasRow(rt, ka, parent)) continue;
    rt.engine.select(links.number());
    deleteRow(rt);
  }
}

void removeDuplicates(Rt& rt) {
  tables::PROGRESSUPDATE(rt);
  WorkArea& led = use(rt, "MLedger");
  const std::string focus = requireOrder(led, "Schet");
  led.goTop();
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
// `ids` when given.
void deleteRowsUnder(Rt& rt, WorkArea& rows, const std::string& parentId, std::vector<std::string>* ids) {
  if (!rows.seek(Value(parentId))) return;
  PrefixScope scope(rows, parentId);
  for (; !rows.eof() && text(rows, "PARENT_ID") == parentId; rows.skip(1)) {
    if (ids) ids->push_back(text(rows, "ID"));
    deleteRow(rt);
  }
}

// The parents' identifiers by hash, for the pass below, which asks it of
// every key: a bit per hash value (small enough to stay in cache) turns away
// nearly every key of another parent, and an open-addressing table of the
// hashes with the place of each identifier answers the rest exactly.
class ParentSet {
 public:
  explicit ParentSet(const std::vector<std::string>& parents)
      : parents_(parents), sieve_(kSieveBits / 64),
        cells_(std::bit_ceil(std::max<std::size_t>(64, parents.size() * 2))) {
    for (std::size_t i = 0; i < parents.size(); ++i) {
      const std::string& p = parents[i];
      if (std::find(widths_.begin(), widths_.end(), p.size()) == widths_.end()) widths_.push_back(p.size());
      const std::uint64_t h = hashOf(p);
      const std::size_t bit = sieveBitOf(h);
      sieve_[bit / 64] |= std::uint64_t{1} << (bit % 64);
      if (holds(p, h)) continue;
      std::size_t at = cellOf(h);
      while (cells_[at].hash != 0) at = (at + 1) & (cells_.size() - 1);
      cells_[at] = Cell{h, i};
    }
  }
  bool holds(std::string_view id) const { return holds(id, hashOf(id)); }
  // The length of the longest parent identifier.
  std::size_t longestWidth() const { return widths_.empty() ? 0 : *std::max_element(widths_.begin(), widths_.end()); }
  // Whether `key` starts with one of the parents.
  bool startsOne(std::string_view key) const {
    for (std::size_t w : widths_)
      if (w <= key.size() && holds(key.substr(0, w))) return true;
    return false;
  }

 private:
  struct Cell {
    std::uint64_t hash = 0;  // 0: empty
    std::size_t parent = 0;
  };
  static constexpr std::size_t kSieveBits = std::size_t{1} << 23;
  // Never 0, which marks an empty cell; the sieve and the table take
  // different bits of it, and not the lowest, which is always set.
  static std::uint64_t hashOf(std::string_view s) { return xbase::fastHash(s) | 1; }
  static std::size_t sieveBitOf(std::uint64_t h) { return (h >> 1) & (kSieveBits - 1); }
  std::size_t cellOf(std::uint64_t h) const { return (h >> 24) & (cells_.size() - 1); }
  bool holds(std::string_view id, std::uint64_t h) const {
    const std::size_t bit = sieveBitOf(h);
    if (!(sieve_[bit / 64] >> (bit % 64) & 1)) return false;
    for (std::size_t at = cellOf(h); cells_[at].hash != 0; at = (at + 1) & (cells_.size() - 1))
      if (cells_[at].hash == h && parents_[cells_[at].parent] == id) return true;
    return false;
  }
  const std::vector<std::string>& parents_;
  std::vector<std::uint64_t> sieve_;
  std::vector<Cell> cells_;
  std::vector<std::size_t> widths_;
};

// The same for many parents at once, from one pass over every key of the
// order in focus: the rows found are then visited in record order. A seek
// per parent reads a page of the order at random for each; the pass reads
// all of them in large runs, which costs less once the parents are many.
void deleteRowsUnderAny(Rt& rt, WorkArea& rows, const std::vector<std::string>& parents,
                        std::vector<std::string>* ids, bool seeksFollow) {
  const ParentSet wanted(parents);
  std::vector<std::uint32_t> recnos;
  // The keys of one page come in key order, so the rows of one parent come
  // one after another: a key whose head matches the key before it gets the
  // same answer without asking the set again.
  const std::size_t head = wanted.longestWidth();
  std::string lastHead;
  bool lastHit = false;
  rows.forEachKey([&](std::string_view key, std::uint32_t recno) {
    if (lastHead.size() != head || key.size() < head || key.compare(0, head, lastHead) != 0) {
      lastHit = wanted.startsOne(key);
      lastHead.assign(key.substr(0, std::min(head, key.size())));
    }
    if (lastHit) recnos.push_back(recno);
  }, seeksFollow);
  std::sort(recnos.begin(), recnos.end());
  recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  for (std::uint32_t r : recnos) {
    rows.goTo(r);
    if (rows.eof() || rows.hidden() || !wanted.holds(text(rows, "PARENT_ID"))) continue;
    if (ids) ids->push_back(text(rows, "ID"));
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

// Deletes the rows of `alias` whose PARENT_ID is one of `parents` and
// returns their IDs in order.
std::vector<std::string> deleteChildren(Rt& rt, const std::string& alias, const std::vector<std::string>& parents) {
  std::vector<std::string> children;
  WorkArea& rows = use(rt, alias);
  if (passPays(rt, rows, parents.size())) {
    // Posting seeks these rows again by parent.
    deleteRowsUnderAny(rt, rows, parents, &children, true);
  } else {
    for (const std::string& id : parents) deleteRowsUnder(rt, rows, id, &children);
  }
  std::sort(children.begin(), children.end());
  return children;
}

// Deletes the source links under each of `parents`.
void deleteLinks(Rt& rt, const std::string& family, const std::vector<std::string>& parents) {
  const bool monthly = family == "M";
  WorkArea& links = use(rt, monthly ? "MLedgerM" : "SLedgerM");
  if (passPays(rt, links, parents.size())) {
    // Links are only ever appended afterwards, never sought.
    deleteRowsUnderAny(rt, links, parents, nullptr, false);
  } else {
    for (const std::string& id : parents) DELLEDGERM(rt, id, monthly);
  }
}

// Deletes the correspondence rows under the ledger rows `ids`, their
// analytic correspondence rows and every source link under either. Each
// level goes in identifier order, so the seeks sweep each index once
// instead of landing on a page at random for every row.
void cascade(Rt& rt, const std::string& family, std::vector<std::string>& ids) {
  AreaGuard guard(rt);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> linked = deleteChildren(rt, family + "LedgerK", ids);
  std::vector<std::string> pairs = deleteChildren(rt, family + "LedgerKA", linked);
  const auto middle = linked.insert(linked.end(), pairs.begin(), pairs.end());
  std::inplace_merge(linked.begin(), middle, linked.end());
  deleteLinks(rt, family, linked);
  ids.clear();
}

// Ledger rows erased before their dependent rows are: bounds the memory of
// the identifier lists while keeping each sweep long.
constexpr std::size_t kCascadeBatch = 100000;

void eraseLedgerRows(Rt& rt, const std::string& family, const std::string& startMonth, bool full, bool pack) {
  WorkArea& led = use(rt, family + "Ledger");
  const std::string focus = requireOrder(led, "Date");
  std::vector<std::string> erased;
  for (led.seek(Value(startMonth), true); !led.eof(); led.skip(1)) {
    if (!full && !rewritten(rt, text(led, "SCHET"), date(led, "DATE"), startMonth)) continue;
    erased.push_back(text(led, "ID"));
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
  for (an.seek(Value(startMonth), true); !an.eof(); an.skip(1)) {
    if (!full && !rewritten(rt, text(an, "SCHET"), date(an, "DATE"), startMonth)) continue;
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
  const bool pack = st.ledgerExclusive && full;
  const std::string from = eraseFromMonth(rt, start);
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

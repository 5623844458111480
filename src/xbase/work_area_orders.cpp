// The order side of a work area: attaching index files, the order in focus,
// seeks, scopes and key positions.
#include "platform/fs.h"

#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"
#include "xbase/work_area.h"

namespace xbase {

namespace {

// Numbers the orders of all attached bags in one 1-based sequence, in the order the bags were
// attached, and rests focus, names and key queries on that number. focus_ holds such a position,
// with 0 for no order in focus; orderAt() turns it into a bag and an index inside the bag. In the
// seeks an order proposes a record number, and the settle calls move on from there to a visible
// record. flush() comes before the bag list, the focus or the order's cursor is used for such
// work.
std::string_view stemOf(std::string_view path) {
  size_t dot = path.find_last_of('.');
  size_t sep = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return path;
  return path.substr(0, dot);
}

// The production index: same directory and base name as the table, ".cdx".
bool isProductionIndex(std::string_view tablePath, std::string_view bagPath) {
  std::string_view bagStem = stemOf(bagPath);
  // Without an extension stemOf() returns the whole path, and such a bag is never the production
  // index.
  if (bagStem.size() == bagPath.size()) return false;
  // Both paths are compared as text, ignoring case: "/b/MAIN.CDX" belongs to "/b/main.dbf", but
  // the same file reached by another spelling of the directory does not match.
  return equalsNoCase(bagPath.substr(bagStem.size()), ".cdx") && equalsNoCase(bagStem, stemOf(tablePath));
}

// The colon counts too, so "C:main" is resolved by the engine instead of being placed beside the
// table.
bool hasDirectoryPart(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

}  // namespace

// An index file named without a directory lies beside the table; when it is
// not there, an existing one is looked for as any file is. No extension
// means ".cdx".
std::string WorkArea::indexPath(const std::string& indexFile, bool forCreate) const {
  std::string name = indexFile;
  size_t sep = name.find_last_of("\\/:");
  // The dot is looked for after the last separator only, so "../idx/main" still gets its
  // extension.
  if (name.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos) name += ".cdx";
  if (hasDirectoryPart(name)) return engine_->resolve(name);
  std::string_view tablePath = table_->path();
  size_t cut = tablePath.find_last_of("\\/");
  std::string beside = cut == std::string_view::npos ? name : std::string(tablePath.substr(0, cut + 1)) + name;
  beside = platform::fs::resolvePath(beside, engine_->settings().lowerCaseFileNames);
  // A new file goes beside the table even when a file of that name could be found elsewhere.
  if (forCreate || platform::fs::exists(beside)) return beside;
  return engine_->resolve(name);
}

// With bags of 2 and 3 orders, position 4 leaves 2 after the first bag and gives index 1 in the
// second. A bag without orders is passed over; 0, negative and too large positions give a null
// bag.
WorkArea::OrderRef WorkArea::orderAt(int position) const {
  if (position < 1) return {nullptr, 0};
  int left = position;
  for (const auto& bag : bags_) {
    int n = bag->orderCount();
    if (left <= n) return {bag.get(), left - 1};
    left -= n;
  }
  return {nullptr, 0};
}

OrderSource* WorkArea::focusOrder() const {
  OrderRef ref = orderAt(focus_);
  return ref.bag ? &ref.bag->order(ref.index) : nullptr;
}

int WorkArea::orderCount() const {
  int n = 0;
  for (const auto& bag : bags_) n += bag->orderCount();
  return n;
}

// Worked out from the whole list, so it has to run after every change to bags_.
void WorkArea::updateLockLayout() {
  bool production = false;
  for (const auto& bag : bags_) production = production || isProductionIndex(table_->path(), bag->path());
  table_->setLockLayout(production ? LockLayout::Indexed : LockLayout::Plain);
}

void WorkArea::attachBag(std::unique_ptr<OrderBag> bag) {
  // The table's header records that it has a production index.
  bool production = isProductionIndex(table_->path(), bag->path());
  // The bag pointer is null after the move, which is why its path was examined before.
  bags_.push_back(std::move(bag));
  updateLockLayout();
  if (production && !table_->readOnly()) table_->setIndexedFlag(true);
}

void WorkArea::orderListAdd(const std::string& indexFile) {
  requireUsed("open index");
  std::string path = indexPath(indexFile, false);
  if (!platform::fs::exists(path)) throw Error("open index", path, "file not found");
  IndexDriver* driver = engine_->indexDriver();
  if (!driver) throw Error("open index", path, "no index driver is installed");
  orderListAdd(driver->open(*this, path, false));
}

void WorkArea::orderListAdd(std::unique_ptr<OrderBag> bag) {
  requireUsed("open index");
  flush();
  int before = orderCount();
  bool hadFocus = focus_ != 0;
  int added = bag->orderCount();
  attachBag(std::move(bag));
  // An order already in focus keeps its number, since new bags go to the end. Otherwise the first
  // added order takes focus: with 2 orders before, that is position 3.
  if (!hadFocus && added > 0) {
    focus_ = before + 1;
    goTop();
  }
}

void WorkArea::orderListClear() {
  requireUsed("close indexes");
  flush();
  std::vector<std::unique_ptr<OrderBag>> bags;
  // The work area lets go of the bags and the focus before closing starts, so a close that throws
  // leaves no closed bag in the list.
  bags.swap(bags_);
  focus_ = 0;
  updateLockLayout();
  for (auto& bag : bags) bag->close();
}

std::string WorkArea::setOrder(int position) {
  std::string previous = orderName(0);
  flush();
  // A position that names no order takes the focus away instead of failing.
  focus_ = orderAt(position).bag ? position : 0;
  return previous;
}

std::string WorkArea::setOrder(std::string_view name) {
  std::string previous = orderName(0);
  flush();
  focus_ = orderNumber(name);
  return previous;
}

// The first match in bag order wins, so a later order of the same name can be reached by position
// only. 0 means no match, which setOrder() takes as no focus.
int WorkArea::orderNumber(std::string_view name) const {
  if (name.empty()) return 0;
  int position = 0;
  for (const auto& bag : bags_)
    for (int i = 0; i < bag->orderCount(); ++i) {
      ++position;
      if (equalsNoCase(bag->order(i).name(), name)) return position;
    }
  return 0;
}

std::string WorkArea::orderName(int position) const {
  // Position 0 stands for the order in focus; if there is none, orderAt(0) gives no bag and the
  // result is empty.
  OrderRef ref = orderAt(position == 0 ? focus_ : position);
  return ref.bag ? ref.bag->order(ref.index).name() : std::string();
}

std::string WorkArea::orderKey(int position) const {
  OrderRef ref = orderAt(position == 0 ? focus_ : position);
  return ref.bag ? ref.bag->order(ref.index).keyExpr() : std::string();
}

std::string WorkArea::orderFor(int position) const {
  OrderRef ref = orderAt(position == 0 ? focus_ : position);
  return ref.bag ? ref.bag->order(ref.index).forExpr() : std::string();
}

std::string WorkArea::orderBag(int position) const {
  OrderRef ref = orderAt(position == 0 ? focus_ : position);
  return ref.bag ? ref.bag->path() : std::string();
}

bool WorkArea::seek(const Value& key, bool soft, bool last) {
  requireUsed("seek");
  OrderSource* o = focusOrder();
  if (!o) throw Error("seek", table_->path(), "no order in focus");
  flush();
  // Deleted records may sit before the first visible one of a key (rows
  // erased and written again); remembered, they are not stepped over again.
  const bool onlyDeletedHidden = engine_->settings().deletedHidden && !filter_ && !last;
  OrderSource::SeekResult r;
  // The remembered answer serves only when deletion alone hides rows and the first entry is
  // wanted; otherwise the order is searched.
  if (!onlyDeletedHidden || !o->seekVisible(key, r)) r = o->seek(key, soft, last);
  bof_ = false;
  bool landed;
  if (last && r.found) landed = settleBackward(r.recno);
  else if (soft) landed = settleForward(r.recno);
  else landed = r.found && settleForward(r.recno, &key);
  if (!landed) {
    // Nothing visible at or after the key (before it for a last-key seek).
    setEof();
    found_ = false;
    return false;
  }
  // Hidden rows may have moved the cursor past the matching keys.
  found_ = r.found && (recno_ == r.recno || o->matches(key));
  // If a key has records 5 and 9 and 5 is deleted, the order finds 5, the work area lands on 9,
  // and 9 is remembered for the key.
  if (found_ && recno_ != r.recno && onlyDeletedHidden) o->noteVisible(key, recno_);
  if (!found_ && !soft) {
    setEof();
  }
  return found_;
}

// Returns true on the first visible record of the key. Otherwise it returns false on the nearest
// visible record before the key: with keys 10 and 30, seeking 20 ends on 10.
bool WorkArea::seekOrBefore(const Value& key) {
  requireUsed("seek");
  OrderSource* o = focusOrder();
  if (!o) throw Error("seek", table_->path(), "no order in focus");
  flush();
  const bool onlyDeletedHidden = engine_->settings().deletedHidden && !filter_;
  OrderSource::SeekResult r;
  // The seek is soft so that a missing key still yields the entry after it, from which the step
  // back starts.
  if (!onlyDeletedHidden || !o->seekVisible(key, r)) r = o->seek(key, true, false);
  bof_ = false;
  found_ = false;
  // Among the entries of the key, the first visible record.
  uint32_t at = r.recno;
  if (r.found) {
    while (at != 0) {
      if (!knownHidden(at)) {
        load(at);
        if (!eof_ && visible()) {
          if (verifyKeys_) verifyLanded();
          found_ = true;
          if (at != r.recno && onlyDeletedHidden) o->noteVisible(key, at);
          return true;
        }
      }
      at = rawNext(at);
      // Leaving here keeps the first entry past the key in "at"; 0 means that the order ended.
      if (at != 0 && !o->matches(key)) break;
    }
  }
  // The order's cursor stands on the first entry past the key, or at the end.
  if (!settleBackward(at != 0 ? rawPrev(at) : rawLast())) {
    // Nothing visible precedes the key, so the top record is taken and bof_ marks the difference.
    goTop();
    bof_ = true;
  }
  return false;
}

void WorkArea::setScopeTop(const Value& v) {
  requireUsed("set scope");
  // A scope is kept by the order, not the work area; without an order in focus the call does
  // nothing.
  if (OrderSource* o = focusOrder()) o->setScopeTop(v);
}

void WorkArea::setScopeBottom(const Value& v) {
  requireUsed("set scope");
  if (OrderSource* o = focusOrder()) o->setScopeBottom(v);
}

void WorkArea::clearScope() {
  setScopeTop(Value());
  setScopeBottom(Value());
}

Value WorkArea::scopeTop() const {
  OrderSource* o = focusOrder();
  return o ? o->scopeTop() : Value();
}

Value WorkArea::scopeBottom() const {
  OrderSource* o = focusOrder();
  return o ? o->scopeBottom() : Value();
}

// Walks the visible records one by one, so the cost grows with their number. With records 4, 9, 2
// visible in that order and 9 current, uptoCurrent gives 2; a current record that is not met gives
// 0.
uint32_t WorkArea::countVisible(bool uptoCurrent) {
  flush();
  SavedPosition saved = savePosition();
  // Must be read before the loop, which moves recno_.
  uint32_t target = recno_;
  uint32_t n = 0;
  bool reached = false;
  for (bool ok = settleForward(rawFirst()); ok; ok = settleForward(rawNext(recno_))) {
    ++n;
    if (uptoCurrent && recno_ == target) {
      reached = true;
      break;
    }
  }
  restorePosition(std::move(saved));
  if (uptoCurrent && !reached) return 0;
  return n;
}

uint32_t WorkArea::keyPos() {
  requireUsed("key position");
  if (eof_) return 0;
  flush();
  // When nothing hides records, the order or table can answer directly without the walk.
  bool raw = !filter_ && !engine_->settings().deletedHidden;
  if (raw) {
    OrderSource* o = focusOrder();
    // In natural order the record number is itself the position.
    if (!o) return recno_;
    return o->position(recno_, buffer_.data()) ? o->keyPos() : 0;
  }
  return countVisible(true);
}

void WorkArea::forEachKeyRun(const std::function<void(const KeyRun&)>& fn) {
  requireUsed("pass over keys");
  OrderSource* o = focusOrder();
  if (!o) throw Error("pass over keys", table_->path(), "no order in focus");
  flush();
  o->forEachKeyRun(fn);
}

void WorkArea::setReadAhead(std::size_t entries) {
  // Reaches the orders attached now; a bag added later is not covered.
  for (auto& bag : bags_)
    for (int i = 0; i < bag->orderCount(); ++i) bag->order(i).setReadAhead(entries);
}

uint32_t WorkArea::keyCount() {
  requireUsed("key count");
  bool raw = !filter_ && !engine_->settings().deletedHidden;
  if (raw) {
    OrderSource* o = focusOrder();
    return o ? o->keyCount() : table_->recordCount();
  }
  return countVisible(false);
}

void WorkArea::orderCreate(const std::string& indexFile, const std::string& tag, const std::string& keyExpr,
                           const std::string& forExpr, bool unique, bool descending) {
  requireWritable("create order");
  flush();
  std::string path = indexPath(indexFile, true);
  OrderBag* target = nullptr;
  for (auto& bag : bags_)
    if (equalsNoCase(bag->path(), path)) target = bag.get();
  if (!target) {
    IndexDriver* driver = engine_->indexDriver();
    if (!driver) throw Error("create order", path, "no index driver is installed");
    // An existing file is opened rather than created, so the tags it already holds join the list
    // as well.
    auto bag = driver->open(*this, path, !platform::fs::exists(path));
    // Taken before the move; bags_ then owns the bag, which stays at the same address.
    target = bag.get();
    attachBag(std::move(bag));
  }
  target->createOrder(tag, keyExpr, forExpr, unique, descending);
  // Needed for a bag that was attached already and so did not pass through attachBag() here.
  if (isProductionIndex(table_->path(), target->path())) table_->setIndexedFlag(true);
  // Focus the new tag in its own bag, even when another bag has the name.
  focus_ = 0;
  // Counts the orders in the bags before the target: after 3 of them, the target's second tag is
  // position 5.
  int base = 0;
  for (auto& bag : bags_) {
    if (bag.get() == target) {
      for (int i = 0; i < bag->orderCount(); ++i)
        if (equalsNoCase(bag->order(i).name(), tag)) focus_ = base + i + 1;
      break;
    }
    base += bag->orderCount();
  }
  goTop();
}

}  // namespace xbase

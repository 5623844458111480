/*
 * Connects a work area's orders to the tags of a CDX index file. A bag owns the open index file
 * and holds one order per tag; an order turns records and search values into keys and walks the
 * tag with its own cursor, giving record number 0 where nothing lies in scope. Table writes reach
 * the bag as record images, from which it works out the key changes of each order and applies them
 * to the tags at once or through their queues. Orders refer to tags inside the index file, so they
 * are dropped before that file is closed, replaced or given a new tag.
 */
#include "xbase/cdx/cdx_driver.h"

#include <optional>
#include <vector>

#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_codec.h"
#include "xbase/cdx/key_maker.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"
#include "xbase/work_area.h"

namespace xbase {

namespace {

// A view of the string's own bytes, not a copy: it holds only while the string lives unchanged.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One tag seen as a navigable order. The area and the tag are held by reference and must outlive
// it. Work that must not disturb the current position uses a second cursor on the same tag.
class CdxOrder : public OrderSource {
 public:
  CdxOrder(WorkArea& area, CdxTag& tag)
      : area_(area), tag_(tag), maker_(tag.keyExpr(), tag.forExpr(), area), cursor_(tag),
        name_(tag.name()), keyExpr_(tag.keyExpr()), forExpr_(tag.forExpr()) {}

  const std::string& name() const override { return name_; }
  const std::string& keyExpr() const override { return keyExpr_; }
  const std::string& forExpr() const override { return forExpr_; }
  bool unique() const override { return tag_.unique(); }
  bool descending() const override { return tag_.descending(); }

  uint32_t first() override { return topOf(cursor_); }
  uint32_t last() override { return bottomOf(cursor_); }
  // The cursor moves even when the entry it reaches is out of scope, so a result of 0 does not
  // mean that it stayed where it was.
  uint32_t next() override { return cursor_.next() ? inScope() : 0; }
  uint32_t prev() override { return cursor_.prev() ? inScope() : 0; }

  // The key is made from the given image, not from the area's current record, because the entry is
  // found by key and record number together. A record for which no key is made returns false
  // before the cursor is touched.
  bool position(uint32_t recno, const uint8_t* image) override {
    WorkArea::EvalOn on(area_, image);
    if (!maker_.make(key_)) return false;
    return cursor_.goTo(key_, recno) && inScope() != 0;
  }

  uint32_t stepFrom(uint32_t recno, const uint8_t* image, bool forward) override {
    tag_.settle();
    // Standing where entries read ahead continue: nothing to read or find.
    if (cursor_.standsAhead(recno)) return forward ? next() : prev();
    // One read scope spans both the search and the step after it. The result of position is not
    // needed: an entry found outside the scope still leaves the cursor on it, and the step starts
    // from there.
    CdxIndex::ReadScope scope(tag_.file());
    position(recno, image);
    return forward ? next() : prev();
  }

  void setReadAhead(std::size_t entries) override { cursor_.setReadAhead(entries); }

  SeekResult seek(const Value& key, bool soft, bool last) override {
    const std::string k = cdxKeyFromValue(key, tag_.type(), tag_.keyLen(), false);
    // The prefetch receives a bare pointer without a length, so a key shorter than the tag's key
    // length is not passed to it.
    if (k.size() == tag_.keyLen()) tag_.prefetchFor(u8(k));
    SeekResult r;
    r.found = cursor_.seek(k, soft, last);
    r.recno = cursor_.valid() ? inScope() : 0;
    // An entry outside the scope counts as not found, even if its key matches. On a miss, a soft
    // seek keeps the record where the cursor came to rest, provided it is in scope, while an exact
    // seek returns 0.
    if (!r.recno) r.found = false;
    if (!r.found && !soft) r.recno = 0;
    return r;
  }

  // False means that the question was not answered here, not that the key is absent; the answer is
  // in r only when true is returned. With a scope set it declines at once.
  bool seekVisible(const Value& key, SeekResult& r) override {
    if (top_ || bottom_) return false;
    const std::string k = cdxKeyFromValue(key, tag_.type(), tag_.keyLen(), false);
    if (k.size() == tag_.keyLen()) tag_.prefetchFor(u8(k));
    if (!cursor_.seekVisible(k)) return false;
    r.recno = inScope();
    r.found = r.recno != 0;
    return true;
  }

  void noteVisible(const Value& key, uint32_t recno) override {
    cursor_.noteVisible(cdxKeyFromValue(key, tag_.type(), tag_.keyLen(), false), recno);
  }

  bool matches(const Value& key) override {
    if (!cursor_.valid()) return false;
    const std::string k = cdxKeyFromValue(key, tag_.type(), tag_.keyLen(), false);
    const std::string& here = cursor_.key();
    // Compares over the shorter length, so a partial key matches by its head: "AB" matches an
    // entry "ABC".
    return tag_.compareKeys(u8(here), u8(k), std::min(here.size(), k.size())) == 0;
  }

  // An empty text means no mismatch, or no current entry to check. The FOR condition is tested
  // before the key is made, so a record that it leaves out is reported as such whatever its key.
  // Overwrites key_, the buffer position also uses.
  std::string keyMismatch(const uint8_t* image) override {
    if (!cursor_.valid()) return {};
    const std::string& held = cursor_.key();
    WorkArea::EvalOn on(area_, image);
    if (!maker_.admits())
      return "indexed under " + cdxShownKey(held, tag_.type()) + ", though the order's FOR condition leaves it out";
    maker_.key(key_);
    if (key_ == held) return {};
    return "indexed under " + cdxShownKey(held, tag_.type()) + ", its key is " + cdxShownKey(key_, tag_.type());
  }

  bool entryStillHeld() override {
    if (!cursor_.valid()) return false;
    // A separate cursor does the lookup, so the order's own position stays put whether or not the
    // entry is still there.
    CdxTagCursor probe(tag_);
    return probe.goTo(cursor_.key(), cursor_.recno());
  }

  void setScopeTop(const Value& v) override { setScope(top_, topValue_, v); }
  void setScopeBottom(const Value& v) override { setScope(bottom_, bottomValue_, v); }
  Value scopeTop() const override { return topValue_; }
  Value scopeBottom() const override { return bottomValue_; }

  uint32_t keyPos() override {
    if (!cursor_.valid() || !inScope()) return 0;
    const uint64_t here = cursor_.position();
    if (!top_) return static_cast<uint32_t>(here);
    CdxTagCursor probe(tag_);
    if (!topOf(probe)) return 0;
    // Positions in the tag are turned into positions in the scope, counting from 1: with the top
    // at 40 and the cursor at 42, the result is 3.
    return static_cast<uint32_t>(here - probe.position() + 1);
  }

  uint32_t keyCount() override {
    if (!top_ && !bottom_) return static_cast<uint32_t>(tag_.keyCount());
    CdxTagCursor a(tag_), b(tag_);
    if (!topOf(a) || !bottomOf(b)) return 0;
    const uint64_t pa = a.position(), pb = b.position();
    // Both ends count: 40 to 42 gives 3. The comparison comes first because the unsigned
    // difference would wrap if the bottom stood before the top.
    return pb >= pa ? static_cast<uint32_t>(pb - pa + 1) : 0;
  }

  // Walks the leaves of the whole tag; scopes are not applied. The run points into the leaf's own
  // arrays rather than at copies.
  void forEachKeyRun(const std::function<void(const KeyRun&)>& fn) override {
    tag_.forEachLeaf(
        [&](const CdxNode& leaf) { fn(KeyRun{leaf.keys.data(), leaf.recnos.data(), leaf.count(), leaf.keyLen}); });
  }

  CdxTag& tag() { return tag_; }
  const CdxKeyMaker& maker() const { return maker_; }

 private:
  // The value is kept as given for scopeTop and scopeBottom, and its key form for comparisons. NIL
  // removes the bound.
  void setScope(std::optional<std::string>& bytes, Value& stored, const Value& v) {
    stored = v;
    if (v.isNil()) bytes.reset();
    else bytes = cdxKeyFromValue(v, tag_.type(), tag_.keyLen(), false);
  }

  // Scopes bound the order in navigation order: top first, bottom last.
  bool withinScope(const std::string& key) const {
    // Only the shorter length is compared, so a partial bound covers every key that starts with
    // it: a bottom of "AB" still admits "ABC".
    auto cmp = [&](const std::string& bound) {
      return tag_.compareKeys(u8(key), u8(bound), std::min(key.size(), bound.size()));
    };
    const bool desc = tag_.descending();
    // In a descending order the top is the high end. With top "M", key "P" is outside when
    // descending, but "C" is outside when ascending.
    if (top_ && (desc ? cmp(*top_) > 0 : cmp(*top_) < 0)) return false;
    if (bottom_ && (desc ? cmp(*bottom_) < 0 : cmp(*bottom_) > 0)) return false;
    return true;
  }
  uint32_t inScopeOf(CdxTagCursor& c) const { return c.valid() && withinScope(c.key()) ? c.recno() : 0; }
  uint32_t inScope() { return inScopeOf(cursor_); }

  uint32_t topOf(CdxTagCursor& c) {
    // The soft seek lands on the first entry at or after the bound: with top "C" and entries A, B,
    // D it stands on D. Whether that entry also respects the bottom is checked at the end.
    if (top_) c.seek(*top_, true, false);
    else c.first();
    return inScopeOf(c);
  }
  uint32_t bottomOf(CdxTagCursor& c) {
    if (bottom_) {
      // Looks for the last entry equal to the bound. On a miss the cursor stands just after it, so
      // one step back is needed: bottom "C" among A, B, D goes from D to B. If nothing follows the
      // bound, the last entry of the tag is the candidate.
      if (!c.seek(*bottom_, true, true)) {
        if (c.valid()) c.prev();
        else c.last();
      }
    } else {
      c.last();
    }
    return inScopeOf(c);
  }

  WorkArea& area_;
  CdxTag& tag_;
  CdxKeyMaker maker_;
  CdxTagCursor cursor_;
  std::string name_, keyExpr_, forExpr_;
  std::optional<std::string> top_, bottom_;
  Value topValue_, bottomValue_;
  std::string key_;
};

// Owns one index file and the orders over its tags, and keeps them in step with the table. The
// sharing and read-only modes are taken from the table when the bag is made.
class CdxOrderBag : public OrderBag {
 public:
  CdxOrderBag(WorkArea& area, const std::string& path, bool create) : area_(area), path_(path) {
    options_.shared = !area.table().exclusive();
    options_.readOnly = area.table().readOnly();
    options_.collation = &Collation::ru1251();
    // The callback keeps a reference to the area and is stored in the options, so the area must
    // outlive the bag.
    options_.keyType = [&area](const std::string& expr, uint16_t) { return CdxKeyMaker(expr, "", area).type(); };
    if (const Table::Overlay* overlay = area.table().overlay(); overlay && !create)
      index_ = CdxIndex::openOverlay(path, options_, overlay->fileMode,
                                     overlay->shadowFor ? overlay->shadowFor(path) : std::string());
    else
      index_ = create ? CdxIndex::create(path, options_) : CdxIndex::open(path, options_);
    loadOrders();
  }

  const std::string& path() const override { return path_; }
  int orderCount() const override { return static_cast<int>(orders_.size()); }
  OrderSource& order(int index) override { return *orders_.at(static_cast<size_t>(index)); }

  void beforeWrite(uint32_t) override {}

  void afterWrite(uint32_t recno, const uint8_t* oldImage, const uint8_t* newImage) override {
    std::optional<CdxIndex::WriteScope> scope;
    lockIfShared(scope);
    std::string oldKey, newKey;
    for (auto& o : orders_) {
      if (o->maker().sameInputs(oldImage, newImage)) continue;
      if (o->maker().onlyMarkDiffers(oldImage, newImage)) {
        // The key stays; only what a seek remembered as its first visible
        // record may be that no longer. Making the key is the cost of a
        // deletion, so it is made only when something is remembered.
        if (o->tag().remembersVisible()) {
          WorkArea::EvalOn on(area_, newImage);
          if (o->maker().make(newKey)) o->tag().forgetVisible(u8(newKey));
        }
        continue;
      }
      bool wasIn, isIn;
      {
        // Each image has its own block, so that the evaluation on the old record ends before the
        // new one is put in its place.
        WorkArea::EvalOn on(area_, oldImage);
        wasIn = o->maker().make(oldKey);
      }
      {
        WorkArea::EvalOn on(area_, newImage);
        isIn = o->maker().make(newKey);
      }
      // Whatever a seek remembered as the key's first visible record may
      // no longer be that once a record of the key is deleted or recalled.
      if (oldImage[0] != newImage[0]) {
        if (wasIn) o->tag().forgetVisible(u8(oldKey));
        if (isIn) o->tag().forgetVisible(u8(newKey));
      }
      // Nothing to do when the record was and stays out, or stays in under the same key. A key
      // going from "A" to "B" takes a removal and an insert; a record that stops meeting the FOR
      // condition takes only the removal.
      if (wasIn == isIn && (!isIn || oldKey == newKey)) continue;
      if (wasIn) remove(o->tag(), oldKey, recno);
      if (isIn) insert(o->tag(), newKey, recno);
    }
  }

  void afterAppend(uint32_t recno, const uint8_t* image) override {
    std::optional<CdxIndex::WriteScope> scope;
    lockIfShared(scope);
    WorkArea::EvalOn on(area_, image);
    // Every key first, with what queueing it will touch being loaded, then
    // the inserts: the orders' memory misses overlap instead of queueing up.
    appendKeys_.resize(orders_.size());
    // The key strings are reused and may still hold text from an earlier append, so these flags
    // alone tell which keys belong to this record.
    appendKeyMade_.assign(orders_.size(), false);
    for (size_t i = 0; i < orders_.size(); ++i) {
      appendKeyMade_[i] = orders_[i]->maker().make(appendKeys_[i]);
      if (appendKeyMade_[i] && !immediate(orders_[i]->tag())) orders_[i]->tag().prefetchFor(u8(appendKeys_[i]));
    }
    for (size_t i = 0; i < orders_.size(); ++i)
      if (appendKeyMade_[i]) insert(orders_[i]->tag(), appendKeys_[i], recno);
  }

  void createOrder(const std::string& tag, const std::string& keyExpr, const std::string& forExpr, bool unique,
                   bool descending) override {
    std::string name = tag;
    if (name.empty()) {
      // An order without a name is named after its index file.
      const size_t slash = path_.find_last_of("/\\");
      // Directory and extension are cut off: "DATA\CUST.CDX" gives "CUST". A file name without a
      // dot is kept whole.
      name = path_.substr(slash == std::string::npos ? 0 : slash + 1);
      name = name.substr(0, name.find_last_of('.'));
    }
    // The type and length given here are only placeholders; build replaces both with what the key
    // expression yields.
    build({name, keyExpr, forExpr, unique, descending, CdxKeyType::Character, 0});
    loadOrders();
  }

  void rebuild() override {
    // The layouts are copied out first, since the tags they describe go away with the old index
    // file.
    std::vector<CdxIndex::TagSpec> layouts;
    for (size_t i = 0; i < index_->tagCount(); ++i) {
      CdxTag& t = index_->tag(i);
      layouts.push_back({t.name(), t.keyExpr(), t.forExpr(), t.unique(), t.descending(), t.type(), t.keyLen()});
    }
    orders_.clear();
    if (index_->diverted()) {
      index_ = CdxIndex::createOver(std::move(index_));
    } else {
      index_->close();
      index_ = CdxIndex::create(path_, options_);
    }
    // The index object is new, so the setting remembered in durable_ has to be applied to it
    // again.
    index_->setDurable(durable_);
    for (auto& layout : layouts) build(layout);
    loadOrders();
  }

  void flush() override { index_->flush(); }
  void flushAndTrim(bool keepScratch) override { index_->trim(keepScratch); }
  void flushAndDropCache() override { index_->trim(true, false); }
  // A static call on the tag class, so it is not tied to this bag's tags.
  void releaseScratch() override { CdxTag::releaseScratch(); }
  // Writing a file back costs about the same for every key entry its tags
  // hold, whether merged with queued changes or built anew.
  uint64_t writeBackWeight() const override { return uint64_t{area_.table().recordCount()} * orders_.size(); }
  void divertWrites(const std::string& shadowPath) override { index_->divertWrites(shadowPath); }
  void setDurable(bool on) override {
    durable_ = on;
    index_->setDurable(on);
  }
  void close() override {
    orders_.clear();
    index_->close();
  }
  const platform::File* file() const override { return index_->file(); }

 private:
  // Shared use: one write lock over the changes of every tag of a record.
  // Exclusive use needs no outer scope, and must not have one: a queue that
  // fills up is applied on the spot, and the page cache is trimmed only
  // between outermost scopes.
  void lockIfShared(std::optional<CdxIndex::WriteScope>& scope) {
    if (options_.shared) scope.emplace(*index_);
  }

  // A table held exclusively lets its tags queue changes (see CdxTag); a
  // unique tag answers each insert at once, so it never queues.
  bool immediate(CdxTag& tag) const { return options_.shared || options_.readOnly || tag.unique(); }
  // Inserts and removals choose between tree and queue by the same test, so the changes of one tag
  // all take the same path.
  void insert(CdxTag& tag, const std::string& key, uint32_t recno) {
    if (immediate(tag)) tag.insert(u8(key), recno);
    else tag.queueInsert(u8(key), recno);
  }
  void remove(CdxTag& tag, const std::string& key, uint32_t recno) {
    if (immediate(tag)) tag.remove(u8(key), recno);
    else tag.queueRemove(u8(key), recno);
  }

  // Reads the table from record 1 to the count taken at the start and collects a key for each
  // record the maker accepts, in record order. An empty table still gets its tag, with no keys.
  // Callers must run loadOrders afterwards, because the orders are dropped here.
  void build(CdxIndex::TagSpec layout) {
    CdxKeyMaker maker(layout.keyExpr, layout.forExpr, area_);
    layout.type = maker.type();
    layout.keyLen = maker.keyLen();
    Table& table = area_.table();
    const uint32_t count = table.recordCount();
    CdxKeyBuffer keys(layout.keyLen);
    keys.reserve(count);
    std::vector<uint8_t> record(table.recordLength());
    std::string key;
    for (uint32_t r = 1; r <= count; ++r) {
      table.read(r, record.data());
      WorkArea::EvalOn on(area_, record.data());
      if (maker.make(key)) keys.add(key, r);
    }
    orders_.clear();
    index_->createTag(layout, keys, count);
  }

  void loadOrders() {
    orders_.clear();
    // Each order starts with a fresh cursor and no scope, so positions and scopes set earlier do
    // not survive a reload.
    for (size_t i = 0; i < index_->tagCount(); ++i) orders_.push_back(std::make_unique<CdxOrder>(area_, index_->tag(i)));
  }

  WorkArea& area_;
  std::string path_;
  CdxIndex::Options options_;
  std::unique_ptr<CdxIndex> index_;
  std::vector<std::unique_ptr<CdxOrder>> orders_;
  // afterAppend's keys, kept for their memory, and whether each order has one.
  std::vector<std::string> appendKeys_;
  std::vector<bool> appendKeyMade_;
  bool durable_ = false;
};

}  // namespace

// The bag returned keeps a reference to the area and must not outlive it.
std::unique_ptr<OrderBag> CdxIndexDriver::open(WorkArea& area, const std::string& path, bool create) {
  return std::make_unique<CdxOrderBag>(area, path, create);
}

}  // namespace xbase

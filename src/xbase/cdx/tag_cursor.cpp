#include "xbase/cdx/tag_cursor.h"

#include <algorithm>

#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_codec.h"
#include "xbase/core/error.h"

namespace xbase {

namespace {
const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
constexpr uint32_t kAfterAll = 0xFFFFFFFFu;
}  // namespace

// Entries lie in (key, recno) order, so every step of a sound tree lands on
// an entry beyond the one it left in the direction of the step. A step that
// does not is a damaged tree (keys out of order, a sibling chain that turns
// back): followed, it would go round for ever.
void CdxTagCursor::requireProgress(const std::string& fromKey, uint32_t fromRecno, bool forward) const {
  if (!valid_) return;
  int c = tag_.compareKeys(u8(key_), u8(fromKey), std::min(key_.size(), fromKey.size()));
  if (c == 0) c = recno_ > fromRecno ? 1 : recno_ < fromRecno ? -1 : 0;
  if (forward ? c > 0 : c < 0) return;
  throw Error("walk index", tag_.file().path(),
              "the order " + tag_.name() + " leads from record " + std::to_string(fromRecno) + " (key " +
                  cdxShownKey(fromKey, tag_.type()) + ") to record " + std::to_string(recno_) + " (key " +
                  cdxShownKey(key_, tag_.type()) + "), which does not lie " + (forward ? "after" : "before") +
                  " it: the index is damaged (keys out of order)");
}

bool CdxTagCursor::land(const CdxPos& p) {
  dropAhead();
  pos_ = p;
  valid_ = p.valid();
  gen_ = tag_.file().generation();
  if (valid_) tag_.entryAt(pos_, key_, recno_);
  else key_.clear();
  return valid_;
}

void CdxTagCursor::standOn(std::string_view key, uint32_t recno) {
  // The entry is known but not its page: a generation no file has makes the
  // next move find it in the tree first.
  dropAhead();
  pos_ = CdxPos{};
  valid_ = true;
  key_.assign(key);
  recno_ = recno;
  gen_ = 0;
}

bool CdxTagCursor::first() {
  tag_.settle();
  CdxIndex::ReadScope scope(tag_.file());
  return land(tag_.descending() ? tag_.lastPos() : tag_.firstPos());
}

bool CdxTagCursor::last() {
  tag_.settle();
  CdxIndex::ReadScope scope(tag_.file());
  return land(tag_.descending() ? tag_.firstPos() : tag_.lastPos());
}

bool CdxTagCursor::moveAscending(bool forward) {
  if (!valid_) return false;
  fromKey_ = key_;
  const uint32_t fromRecno = recno_;
  step(forward);
  requireProgress(fromKey_, fromRecno, forward);
  return valid_;
}

bool CdxTagCursor::step(bool forward) {
  tag_.settle();
  if (serveAhead(forward)) return true;
  CdxIndex::ReadScope scope(tag_.file());
  CdxPos p = pos_;
  if (gen_ != tag_.file().generation()) {
    // The tree changed: find our entry again, or the one that followed it.
    p = tag_.lowerBound(u8(key_), key_.size(), recno_);
    std::string k;
    uint32_t r = 0;
    if (p.valid()) tag_.entryAt(p, k, r);
    const bool still = p.valid() && r == recno_ && k == key_;
    if (forward) {
      if (!still) return land(p);
    } else if (!p.valid()) {
      return land(tag_.lastPos());
    }
  }
  const bool ok = forward ? tag_.nextPos(p) : tag_.prevPos(p);
  land(ok ? p : CdxPos{});
  if (ok && readAhead_ > 0 && tag_.file().shared()) fillAhead(p, forward);
  return valid_;
}

void CdxTagCursor::setReadAhead(std::size_t entries) {
  readAhead_ = entries;
  dropAhead();
}

bool CdxTagCursor::standsAhead(uint32_t recno) const {
  return valid_ && recno_ == recno && aheadNext_ < aheadCount_ && aheadGen_ == tag_.file().generation();
}

bool CdxTagCursor::serveAhead(bool forward) {
  if (aheadNext_ >= aheadCount_) return false;
  if (forward != aheadForward_ || aheadGen_ != tag_.file().generation()) {
    dropAhead();
    return false;
  }
  key_ = aheadKeys_[aheadNext_];
  recno_ = aheadRecnos_[aheadNext_];
  ++aheadNext_;
  // The page is not known: a move that reads the tree finds the entry first.
  pos_ = CdxPos{};
  gen_ = 0;
  return true;
}

// Called within the read that landed on `p`.
void CdxTagCursor::fillAhead(CdxPos p, bool forward) {
  if (aheadKeys_.size() < readAhead_) aheadKeys_.resize(readAhead_);
  if (aheadRecnos_.size() < readAhead_) aheadRecnos_.resize(readAhead_);
  std::size_t n = 0;
  while (n < readAhead_ && (forward ? tag_.nextPos(p) : tag_.prevPos(p))) {
    tag_.entryAt(p, aheadKeys_[n], aheadRecnos_[n]);
    ++n;
  }
  aheadCount_ = n;
  aheadNext_ = 0;
  aheadGen_ = tag_.file().generation();
  aheadForward_ = forward;
}

bool CdxTagCursor::next() { return moveAscending(!tag_.descending()); }
bool CdxTagCursor::prev() { return moveAscending(tag_.descending()); }

bool CdxTagCursor::matches(const CdxPos& p, std::string_view key) {
  if (!p.valid()) return false;
  std::string k;
  uint32_t r;
  tag_.entryAt(p, k, r);
  return tag_.compareKeys(u8(k), u8(key), key.size()) == 0;
}

bool CdxTagCursor::seek(std::string_view key, bool soft, bool last) {
  if (key.size() > tag_.keyLen()) key = key.substr(0, tag_.keyLen());
  // In ascending order: the first match is the lowest entry with the prefix,
  // the last match the highest. A descending tag swaps the two, and its
  // "next key" after a miss is the next smaller one.
  const bool wantHighest = last != tag_.descending();
  CdxSeekMemo* memo = key.size() == tag_.keyLen() ? tag_.seekMemo() : nullptr;
  if (memo) {
    uint32_t recno = 0;
    switch (memo->recall(key, wantHighest, recno)) {
      case CdxSeekMemo::Recall::Found:
        return standOn(key, recno), true;
      case CdxSeekMemo::Recall::Absent:
        if (!soft) return land(CdxPos{}), false;
        break;
      case CdxSeekMemo::Recall::Unknown:
        break;
    }
  }
  if (memo && !soft && !tag_.mayHold(u8(key))) {
    // Remembered so that the insert which usually follows turns it into a
    // found key, and the next seek of it needs neither the queue nor the tree.
    memo->rememberAbsent(key);
    return land(CdxPos{}), false;
  }
  // An exact seek of a full key finds its answer in the tree as it is and,
  // where the queue holds changes to that key, in those; the queue keeps
  // growing into a larger batch.
  const bool exactFull = !soft && key.size() == tag_.keyLen();
  const bool queued = exactFull && tag_.queueHolds(u8(key));
  if (queued && !tag_.unique()) {
    uint32_t recno = 0;
    if (tag_.findThroughQueue(u8(key), wantHighest, recno)) {
      if (memo) memo->rememberFound(key, wantHighest, recno);
      return standOn(key, recno), true;
    }
    if (memo) memo->rememberAbsent(key);
    return land(CdxPos{}), false;
  }
  const bool settleFirst = !exactFull || queued;
  if (settleFirst) tag_.settle();
  CdxIndex::ReadScope scope(tag_.file());
  CdxPos low = tag_.lowerBound(u8(key), key.size(), 0, settleFirst);
  if (!wantHighest) {
    if (matches(low, key)) {
      land(low);
      if (memo) memo->rememberFound(key, false, recno_);
      return true;
    }
  } else {
    CdxPos high = tag_.lowerBound(u8(key), key.size(), kAfterAll, settleFirst);
    CdxPos before = high;
    const bool has = high.valid() ? tag_.prevPos(before) : (before = tag_.lastPos()).valid();
    if (has && matches(before, key)) {
      land(before);
      if (memo) memo->rememberFound(key, true, recno_);
      return true;
    }
  }
  if (memo) memo->rememberAbsent(key);
  if (!soft) return land(CdxPos{}), false;
  if (!tag_.descending()) return land(low), false;
  CdxPos before = low;
  const bool has = low.valid() ? tag_.prevPos(before) : (before = tag_.lastPos()).valid();
  return land(has ? before : CdxPos{}), false;
}

bool CdxTagCursor::seekVisible(std::string_view key) {
  if (key.size() != tag_.keyLen() || tag_.descending()) return false;
  CdxSeekMemo* memo = tag_.seekMemo();
  const uint32_t recno = memo ? memo->recallVisible(key) : 0;
  if (!recno) return false;
  standOn(key, recno);
  return true;
}

void CdxTagCursor::noteVisible(std::string_view key, uint32_t recno) {
  if (key.size() != tag_.keyLen() || tag_.descending()) return;
  if (CdxSeekMemo* memo = tag_.seekMemo()) memo->rememberVisible(key, recno);
}

bool CdxTagCursor::goTo(std::string_view key, uint32_t recno) {
  tag_.settle();
  CdxIndex::ReadScope scope(tag_.file());
  // Already standing on that entry in an unchanged tree: no need to descend again.
  if (valid_ && recno_ == recno && gen_ == tag_.file().generation() && key_ == key) return true;
  CdxPos p = tag_.lowerBound(u8(key), key.size(), recno);
  std::string k;
  uint32_t r = 0;
  if (p.valid()) tag_.entryAt(p, k, r);
  if (p.valid() && r == recno && tag_.compareKeys(u8(k), u8(key), key.size()) == 0) return land(p);
  land(CdxPos{});
  return false;
}

uint64_t CdxTagCursor::position() {
  if (!valid_) return 0;
  tag_.settle();
  CdxIndex::ReadScope scope(tag_.file());
  if (gen_ != tag_.file().generation() && !goTo(key_, recno_)) return 0;
  const uint64_t before = tag_.countBefore(pos_);
  return tag_.descending() ? tag_.keyCount() - before : before + 1;
}

}  // namespace xbase

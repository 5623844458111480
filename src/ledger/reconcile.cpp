#include "ledger/reconcile.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/side_by_side.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/core/fast_hash.h"

namespace ledger::detail {

namespace {

constexpr uint8_t kDeleted = '*';
// Records read from each view at a time, in the pass over what the overlay
// wrote, and around a row read back for its pair (rows pair mostly in
// record order, but not always near each other).
constexpr uint32_t kChunkBytes = 4u << 20;
constexpr uint32_t kWindowBytes = 64u << 10;

struct Field {
  uint32_t offset = 0;
  uint16_t len = 0;
  bool present() const { return len != 0; }
  std::string_view in(const uint8_t* rec) const {
    return {reinterpret_cast<const char*>(rec) + offset, len};
  }
};

struct Layout {
  Field id, rowId, parent;
  std::vector<Field> upperParts;  // upper-cased into the key
  std::vector<Field> plainParts;  // taken as they are, after the upper-cased ones
};

Field fieldOf(const xbase::Table& t, std::string_view name, bool required) {
  const int i = t.fieldIndex(name);
  if (i < 0) {
    if (required)
      throw xbase::Error("compare the ledger", t.path(), "the table has no field " + std::string(name));
    return {};
  }
  const xbase::FieldDesc& f = t.fields()[static_cast<size_t>(i)];
  return {f.offset, f.len};
}

Layout layoutOf(const xbase::Table& t, RowKind kind) {
  Layout l;
  l.rowId = fieldOf(t, "ROWID", false);
  switch (kind) {
    case RowKind::Ledger:
      l.id = fieldOf(t, "ID", true);
      l.upperParts = {fieldOf(t, "SCHET", true)};
      l.plainParts = {fieldOf(t, "DATE", true)};
      break;
    case RowKind::Analytic:
      l.upperParts = {fieldOf(t, "SCHET", true), fieldOf(t, "CODE", true)};
      l.plainParts = {fieldOf(t, "DATE", true)};
      break;
    case RowKind::Correspondence:
      l.id = fieldOf(t, "ID", true);
      l.parent = fieldOf(t, "PARENT_ID", true);
      l.upperParts = {fieldOf(t, "KORSCHET", true)};
      break;
    case RowKind::AnalyticCorrespondence:
      l.id = fieldOf(t, "ID", true);
      l.parent = fieldOf(t, "PARENT_ID", true);
      l.upperParts = {fieldOf(t, "CODE", true), fieldOf(t, "KORCODE", true)};
      break;
    case RowKind::Link:
      l.parent = fieldOf(t, "PARENT_ID", true);
      l.plainParts = {fieldOf(t, "MAIN_ID", true)};
      break;
  }
  return l;
}

// A row's natural key, with its parent's identifier given apart (mapped for
// a computed row).
std::string naturalKey(const Layout& l, const uint8_t* rec, std::string_view parent) {
  std::string key(parent);
  for (const Field& f : l.upperParts) {
    const size_t at = key.size();
    key.append(f.in(rec));
    for (size_t i = at; i < key.size(); ++i)
      key[i] = static_cast<char>(xbase::upper1251(static_cast<uint8_t>(key[i])));
  }
  for (const Field& f : l.plainParts) key.append(f.in(rec));
  return key;
}

std::string_view mappedParent(const Layout& l, const uint8_t* rec, const std::vector<const IdMap*>& parents) {
  if (!l.parent.present()) return {};
  const std::string_view stored = l.parent.in(rec);
  for (const IdMap* m : parents) {
    const std::string_view kept = m->find(stored);
    if (!kept.empty()) return kept;
  }
  return stored;
}

// Record numbers [first, last] to compare, from the overlay's written
// ranges and the records only one view has.
std::vector<std::pair<uint32_t, uint32_t>> candidateRecords(const platform::File& f, uint16_t header,
                                                            uint16_t reclen, uint32_t oldCount, uint32_t newCount) {
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  const uint32_t most = std::max(oldCount, newCount);
  auto add = [&](uint32_t first, uint32_t last) {
    last = std::min(last, most);
    if (first != 0 && first <= last) spans.emplace_back(first, last);
  };
  for (const platform::File::Range& r : f.divertedRanges()) {
    const uint64_t end = r.offset + r.length;  // exclusive
    if (end <= header) continue;
    const uint64_t from = std::max<uint64_t>(r.offset, header);
    add(static_cast<uint32_t>((from - header) / reclen + 1), static_cast<uint32_t>((end - 1 - header) / reclen + 1));
  }
  if (newCount < oldCount) add(newCount + 1, oldCount);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& s : spans) {
    if (merged.empty() || s.first > merged.back().second + 1) merged.push_back(s);
    else merged.back().second = std::max(merged.back().second, s.second);
  }
  return merged;
}

uint32_t countOf(uint64_t size, uint16_t header, uint16_t reclen) {
  return size <= header ? 0 : static_cast<uint32_t>((size - header) / reclen);
}

void readRecords(const platform::File& f, bool original, uint64_t at, uint8_t* out, size_t len,
                 const std::string& path) {
  const size_t got = original ? f.readOriginalAt(at, out, len) : f.readAt(at, out, len);
  if (got != len) throw xbase::Error("compare the ledger", path, "records end early");
}

// One row of one view in the comparison: its natural key's hash and record.
struct KeyedRow {
  uint64_t hash;
  uint32_t recno;
  bool operator<(const KeyedRow& o) const { return hash != o.hash ? hash < o.hash : recno < o.recno; }
};

// Reads records of one view of the overlay's file through a window of
// consecutive records, so that rows visited mostly in record order cost one
// read per window.
class RecordReader {
 public:
  RecordReader(const platform::File& f, bool original, uint16_t header, uint16_t reclen, uint32_t count,
               const std::string& path)
      : f_(f), original_(original), header_(header), reclen_(reclen), count_(count), path_(path),
        perWindow_(std::max<uint32_t>(1, kWindowBytes / reclen)) {}
  const uint8_t* record(uint32_t recno) {
    if (recno < first_ || recno >= first_ + loaded_) {
      first_ = recno;
      loaded_ = std::min(perWindow_, count_ - recno + 1);
      buf_.resize(size_t{loaded_} * reclen_);
      readRecords(f_, original_, header_ + uint64_t{recno - 1} * reclen_, buf_.data(), buf_.size(), path_);
    }
    return buf_.data() + size_t{recno - first_} * reclen_;
  }

 private:
  const platform::File& f_;
  bool original_;
  uint16_t header_, reclen_;
  uint32_t count_;
  const std::string& path_;
  uint32_t perWindow_;
  uint32_t first_ = 0, loaded_ = 0;
  std::vector<uint8_t> buf_;
};

// Whether no record of the overlay's table carries the delete mark.
bool allLive(const platform::File& f, uint16_t header, uint16_t reclen, uint32_t count, const std::string& path) {
  const uint32_t perChunk = std::max<uint32_t>(1, kChunkBytes / reclen);
  std::vector<uint8_t> buf;
  for (uint32_t from = 1; from <= count; from += perChunk) {
    const uint32_t n = std::min(perChunk, count - from + 1);
    buf.resize(size_t{n} * reclen);
    readRecords(f, false, header + uint64_t{from - 1} * reclen, buf.data(), buf.size(), path);
    for (uint32_t i = 0; i < n; ++i)
      if (buf[size_t{i} * reclen] == kDeleted) return false;
  }
  return true;
}

void copyField(const Field& f, const uint8_t* from, uint8_t* to) {
  if (f.present()) std::memcpy(to + f.offset, from + f.offset, f.len);
}

void putParent(const Layout& l, std::string_view parent, uint8_t* rec) {
  if (!l.parent.present()) return;
  std::memset(rec + l.parent.offset, ' ', l.parent.len);
  std::memcpy(rec + l.parent.offset, parent.data(), std::min<size_t>(parent.size(), l.parent.len));
}

std::string_view storedParent(const Layout& l, const uint8_t* rec) {
  return l.parent.present() ? l.parent.in(rec) : std::string_view();
}

}  // namespace

RowKind rowKindOf(std::string_view alias) {
  std::string a = xbase::upper(alias);
  if (a.size() >= 2 && a.compare(a.size() - 2, 2, "KA") == 0) return RowKind::AnalyticCorrespondence;
  switch (a.empty() ? ' ' : a.back()) {
    case 'A': return RowKind::Analytic;
    case 'K': return RowKind::Correspondence;
    case 'M': return RowKind::Link;
    default: return RowKind::Ledger;
  }
}

void IdMap::add(std::string_view computed, std::string_view kept) {
  if (computed.empty()) return;
  entries_.push_back({xbase::fastHash(computed), static_cast<uint32_t>(bytes_.size()),
                      static_cast<uint16_t>(computed.size()), static_cast<uint16_t>(kept.size())});
  bytes_.insert(bytes_.end(), computed.begin(), computed.end());
  bytes_.insert(bytes_.end(), kept.begin(), kept.end());
}

void IdMap::seal() {
  size_t n = 16;
  while (n < entries_.size() * 2) n *= 2;
  slots_.assign(n, Entry{});
  for (const Entry& e : entries_) {
    size_t at = e.hash & (n - 1);
    while (slots_[at].computedLen != 0) at = (at + 1) & (n - 1);
    slots_[at] = e;
  }
}

std::string_view IdMap::find(std::string_view computed) const {
  if (slots_.empty() || computed.empty()) return {};
  const uint64_t h = xbase::fastHash(computed);
  const size_t mask = slots_.size() - 1;
  for (size_t at = h & mask; slots_[at].computedLen != 0; at = (at + 1) & mask) {
    const Entry& e = slots_[at];
    if (e.hash != h) continue;
    const std::string_view c(bytes_.data() + e.at, e.computedLen);
    if (c == computed) return {bytes_.data() + e.at + e.computedLen, e.keptLen};
  }
  return {};
}

namespace {

// Below this many records to compare, one thread does it all; above, a
// thread for every two cores (the two families are compared side by side),
// up to four: more gained little on the bench bank.
constexpr uint64_t kRecordsForParts = 1u << 16;
constexpr unsigned kMostParts = 4;

// What one table's comparison reads and keys by.
struct Comparison {
  const platform::File& f;
  const std::string& path;
  uint16_t header, reclen;
  uint32_t oldCount, newCount;
  Layout layout;
  const std::vector<const IdMap*>& parents;
  bool wantIds;
};

// What one stretch of the comparison found, merged in the stretches' order
// so that the changes come out as one pass in record order gives them.
struct Found {
  std::vector<uint32_t> targets;
  std::vector<uint8_t> images;
  uint64_t rewritten = 0;
  // Identifiers matched, computed → kept, in the order met: their bytes
  // side by side, and each pair's lengths.
  std::string idBytes;
  std::vector<std::pair<uint16_t, uint16_t>> idLengths;
  std::vector<KeyedRow> olds, news;
  std::vector<uint32_t> free, unmatchedNew, unmatchedOld;
};

// A computed row (its parent mapped) paired with a kept row of the same
// key: it takes the kept row's identifiers, and the record is written only
// if something else differs.
void settlePair(const Comparison& c, Found& out, std::vector<uint8_t>& image, const uint8_t* computedRow,
                const uint8_t* old, uint32_t oldRecno, std::string_view mapped) {
  const Layout& layout = c.layout;
  std::memcpy(image.data(), computedRow, c.reclen);
  if (c.wantIds && layout.id.present()) {
    const std::string_view computedId = layout.id.in(image.data()), keptId = layout.id.in(old);
    if (computedId != keptId) {
      out.idBytes.append(computedId).append(keptId);
      out.idLengths.emplace_back(static_cast<uint16_t>(computedId.size()), static_cast<uint16_t>(keptId.size()));
    }
  }
  copyField(layout.id, old, image.data());
  copyField(layout.rowId, old, image.data());
  putParent(layout, mapped, image.data());
  if (std::memcmp(image.data(), old, c.reclen) == 0) return;
  out.targets.push_back(oldRecno);
  out.images.insert(out.images.end(), image.begin(), image.end());
  ++out.rewritten;
}

// The records that differ in the spans: live ones of each view by their
// key's hash, and the deleted ones, to be taken before the file grows. A
// record whose computed row has the key of the row it held is paired on
// the spot: after an emptied overlay was filled again with the same books,
// that is every record.
void keyRecords(const Comparison& c, const std::vector<std::pair<uint32_t, uint32_t>>& spans, Found& out) {
  const Layout& layout = c.layout;
  const uint16_t reclen = c.reclen;
  std::vector<uint8_t> image(reclen), oldBuf, newBuf;
  std::string key, oldKey, mapped;
  const uint32_t perChunk = std::max<uint32_t>(1, kChunkBytes / reclen);
  for (const auto& [first, last] : spans) {
    for (uint32_t from = first; from <= last; from += perChunk) {
      const uint32_t to = std::min(last, from + perChunk - 1);
      const uint64_t at = c.header + uint64_t{from - 1} * reclen;
      const uint32_t oldTo = std::min(to, c.oldCount), newTo = std::min(to, c.newCount);
      if (oldTo >= from) {
        oldBuf.resize(size_t{oldTo - from + 1} * reclen);
        readRecords(c.f, true, at, oldBuf.data(), oldBuf.size(), c.path);
      }
      if (newTo >= from) {
        newBuf.resize(size_t{newTo - from + 1} * reclen);
        readRecords(c.f, false, at, newBuf.data(), newBuf.size(), c.path);
      }
      for (uint32_t r = from; r <= to; ++r) {
        const uint8_t* o = r <= oldTo ? oldBuf.data() + size_t{r - from} * reclen : nullptr;
        const uint8_t* n = r <= newTo ? newBuf.data() + size_t{r - from} * reclen : nullptr;
        if (o && n && std::memcmp(o, n, reclen) == 0) {
          if (o[0] == kDeleted) out.free.push_back(r);
          continue;
        }
        const bool oldLive = o && o[0] != kDeleted, newLive = n && n[0] != kDeleted;
        if (o && !oldLive) out.free.push_back(r);
        if (oldLive) oldKey = naturalKey(layout, o, storedParent(layout, o));
        if (newLive) {
          mapped.assign(mappedParent(layout, n, c.parents));
          key = naturalKey(layout, n, mapped);
        }
        if (oldLive && newLive && key == oldKey) {
          settlePair(c, out, image, n, o, r, mapped);
          continue;
        }
        if (oldLive) out.olds.push_back({xbase::fastHash(oldKey), r});
        if (newLive) out.news.push_back({xbase::fastHash(key), r});
      }
    }
  }
}

struct Pair {
  uint32_t newRecno, oldRecno;
};

// Settles the pairs of one hash, in the order given; two keys of one hash
// are not the same row after all, and go back unmatched.
void settlePairs(const Comparison& c, const Pair* first, const Pair* last, Found& out) {
  const Layout& layout = c.layout;
  RecordReader oldRows(c.f, true, c.header, c.reclen, c.oldCount, c.path),
      newRows(c.f, false, c.header, c.reclen, c.newCount, c.path);
  std::vector<uint8_t> computedRow(c.reclen), image(c.reclen);
  std::string key, oldKey, mapped;
  for (const Pair* p = first; p != last; ++p) {
    std::memcpy(computedRow.data(), newRows.record(p->newRecno), c.reclen);
    const uint8_t* old = oldRows.record(p->oldRecno);
    mapped.assign(mappedParent(layout, computedRow.data(), c.parents));
    key = naturalKey(layout, computedRow.data(), mapped);
    oldKey = naturalKey(layout, old, storedParent(layout, old));
    if (key != oldKey) {
      out.unmatchedNew.push_back(p->newRecno);
      out.unmatchedOld.push_back(p->oldRecno);
      continue;
    }
    settlePair(c, out, image, computedRow.data(), old, p->oldRecno, mapped);
  }
}

// The spans cut into `parts` stretches of about as many records each.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> cutSpans(const std::vector<std::pair<uint32_t, uint32_t>>& spans,
                                                                 uint64_t records, unsigned parts) {
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out(parts);
  const uint64_t share = (records + parts - 1) / parts;
  unsigned part = 0;
  uint64_t taken = 0;  // records in the current part
  for (auto [first, last] : spans) {
    while (first <= last) {
      if (taken == share && part + 1 < parts) {
        ++part;
        taken = 0;
      }
      const uint64_t room = part + 1 < parts ? share - taken : uint64_t{last} - first + 1;
      const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(last, first + room - 1));
      out[part].emplace_back(first, end);
      taken += uint64_t{end} - first + 1;
      if (end == last) break;
      first = end + 1;
    }
  }
  return out;
}

void mergeSettled(Found& from, TableChanges& out, IdMap* own) {
  out.targets.insert(out.targets.end(), from.targets.begin(), from.targets.end());
  out.images.insert(out.images.end(), from.images.begin(), from.images.end());
  out.rewritten += from.rewritten;
  if (own) {
    const std::string_view bytes = from.idBytes;
    size_t at = 0;
    for (const auto& [computedLen, keptLen] : from.idLengths) {
      own->add(bytes.substr(at, computedLen), bytes.substr(at + computedLen, keptLen));
      at += size_t{computedLen} + keptLen;
    }
  }
  from.targets = {};
  from.images = {};
  from.idBytes = {};
  from.idLengths = {};
}

template <typename T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
  from = {};
}

}  // namespace

TableChanges reconcileTable(const xbase::Table& computed, RowKind kind, const std::vector<const IdMap*>& parents,
                            IdMap* own, unsigned parts) {
  const platform::File& f = computed.file();
  const std::string& path = computed.path();
  const uint16_t header = computed.headerLength(), reclen = computed.recordLength();
  const uint32_t oldCount = countOf(f.originalSize(), header, reclen);
  const uint32_t newCount = countOf(f.size(), header, reclen);
  const Comparison c{f, path, header, reclen, oldCount, newCount, layoutOf(computed, kind), parents, own != nullptr};
  const Layout& layout = c.layout;

  TableChanges out;
  // Taken whole only while every parent kept its computed identifier: a
  // child table emptied beside parents that keep rows of their own (one
  // put back after a step cut short, say) must point to the kept ones.
  const bool parentsAsComputed =
      std::all_of(parents.begin(), parents.end(), [](const IdMap* p) { return p->size() == 0; });
  if (oldCount == 0 && newCount > 0 && parentsAsComputed && allLive(f, header, reclen, newCount, path)) {
    out.computedWhole = true;
    out.appended = newCount;
    return out;
  }
  const auto spans = candidateRecords(f, header, reclen, oldCount, newCount);
  uint64_t records = 0;
  for (const auto& [first, last] : spans) records += uint64_t{last} - first + 1;
  if (parts == 0)
    parts = records >= kRecordsForParts ? std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMostParts) : 1;
  parts = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(parts, records)));

  std::vector<Found> found(parts);
  const auto stretches = cutSpans(spans, records, parts);
  platform::runSideBySide(parts, [&](unsigned i) { keyRecords(c, stretches[i], found[i]); });
  std::vector<KeyedRow> olds, news;
  std::vector<uint32_t> free;
  for (Found& part : found) {
    mergeSettled(part, out, own);
    append(olds, part.olds);
    append(news, part.news);
    append(free, part.free);
  }
  std::sort(olds.begin(), olds.end());
  std::sort(news.begin(), news.end());

  // Pairs of the same key: within a key, a row rewritten where it stands
  // keeps its record; the others pair in record order.
  std::vector<Pair> pairs;
  std::vector<uint32_t> unmatchedNew, unmatchedOld;
  size_t i = 0, j = 0;
  std::vector<bool> oldUsed, newUsed;
  while (i < olds.size() || j < news.size()) {
    if (j == news.size() || (i < olds.size() && olds[i].hash < news[j].hash)) {
      unmatchedOld.push_back(olds[i++].recno);
      continue;
    }
    if (i == olds.size() || news[j].hash < olds[i].hash) {
      unmatchedNew.push_back(news[j++].recno);
      continue;
    }
    const uint64_t h = olds[i].hash;
    size_t ie = i, je = j;
    while (ie < olds.size() && olds[ie].hash == h) ++ie;
    while (je < news.size() && news[je].hash == h) ++je;
    oldUsed.assign(ie - i, false);
    newUsed.assign(je - j, false);
    for (size_t a = i, b = j; a < ie && b < je;) {
      if (olds[a].recno < news[b].recno) ++a;
      else if (news[b].recno < olds[a].recno) ++b;
      else {
        pairs.push_back({news[b].recno, olds[a].recno});
        oldUsed[a - i] = newUsed[b - j] = true;
        ++a, ++b;
      }
    }
    size_t a = i;
    for (size_t b = j; b < je; ++b) {
      if (newUsed[b - j]) continue;
      while (a < ie && oldUsed[a - i]) ++a;
      if (a == ie) {
        unmatchedNew.push_back(news[b].recno);
        continue;
      }
      pairs.push_back({news[b].recno, olds[a].recno});
      oldUsed[a - i] = true;
    }
    for (size_t k = i; k < ie; ++k)
      if (!oldUsed[k - i]) unmatchedOld.push_back(olds[k].recno);
    i = ie;
    j = je;
  }
  olds = {};
  news = {};

  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.newRecno < b.newRecno; });
  const unsigned pairParts = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(parts, pairs.size())));
  std::vector<Found> settled(pairParts);
  platform::runSideBySide(pairParts, [&](unsigned k) {
    const size_t from = pairs.size() * k / pairParts, to = pairs.size() * (k + 1) / pairParts;
    settlePairs(c, pairs.data() + from, pairs.data() + to, settled[k]);
  });
  for (Found& part : settled) {
    mergeSettled(part, out, own);
    append(unmatchedNew, part.unmatchedNew);
    append(unmatchedOld, part.unmatchedOld);
  }
  if (own) own->seal();
  pairs = {};

  RecordReader newRows(f, false, header, reclen, newCount, path);
  std::vector<uint8_t> image(reclen);
  std::string mapped;
  auto emit = [&](uint32_t target) {
    out.targets.push_back(target);
    out.images.insert(out.images.end(), image.begin(), image.end());
  };
  free.insert(free.end(), unmatchedOld.begin(), unmatchedOld.end());
  std::sort(free.begin(), free.end());
  std::sort(unmatchedNew.begin(), unmatchedNew.end());
  size_t nextFree = 0;
  for (uint32_t r : unmatchedNew) {
    std::memcpy(image.data(), newRows.record(r), reclen);
    mapped.assign(mappedParent(layout, image.data(), parents));
    putParent(layout, mapped, image.data());
    if (nextFree < free.size()) {
      emit(free[nextFree++]);
      ++out.recycled;
    } else {
      emit(0);
      ++out.appended;
    }
  }
  // Live rows left over leave the books; records deleted already stay so.
  std::sort(unmatchedOld.begin(), unmatchedOld.end());
  std::vector<uint32_t> reused(free.begin(), free.begin() + static_cast<long>(nextFree));
  for (uint32_t r : unmatchedOld) {
    if (std::binary_search(reused.begin(), reused.end(), r)) continue;
    out.deletes.push_back(r);
    ++out.deleted;
  }
  return out;
}

}  // namespace ledger::detail

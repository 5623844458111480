#include "ledger/reconcile.h"

#include <algorithm>
#include <cstring>

#include "xbase/core/codepage.h"
#include "xbase/core/error.h"

namespace ledger::detail {

namespace {

constexpr uint8_t kDeleted = '*';
// Records read from each view at a time.
constexpr uint32_t kChunkBytes = 4u << 20;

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
    auto it = m->find(stored);
    if (it != m->end()) return it->second;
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
    if (first == 0 || first > last) return;
    if (!spans.empty() && first <= spans.back().second + 1) spans.back().second = std::max(spans.back().second, last);
    else spans.emplace_back(first, last);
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
    if (!merged.empty() && s.first <= merged.back().second + 1) merged.back().second = std::max(merged.back().second, s.second);
    else merged.push_back(s);
  }
  return merged;
}

uint32_t countOf(uint64_t size, uint16_t header, uint16_t reclen) {
  return size <= header ? 0 : static_cast<uint32_t>((size - header) / reclen);
}

void readRecords(const platform::File& f, bool original, uint64_t at, uint8_t* out, size_t len, const std::string& path) {
  const size_t got = original ? f.readOriginalAt(at, out, len) : f.readAt(at, out, len);
  if (got != len) throw xbase::Error("compare the ledger", path, "records end early");
}

// The rows of one view that take part in the comparison.
struct Rows {
  std::vector<uint32_t> recnos;
  std::vector<uint8_t> images;
  const uint8_t* image(size_t i, uint16_t reclen) const { return images.data() + i * reclen; }
  void add(uint32_t recno, const uint8_t* rec, uint16_t reclen) {
    recnos.push_back(recno);
    images.insert(images.end(), rec, rec + reclen);
  }
};

void copyField(const Field& f, const uint8_t* from, uint8_t* to) {
  if (f.present()) std::memcpy(to + f.offset, from + f.offset, f.len);
}

void putParent(const Layout& l, std::string_view parent, uint8_t* rec) {
  if (!l.parent.present()) return;
  std::memset(rec + l.parent.offset, ' ', l.parent.len);
  std::memcpy(rec + l.parent.offset, parent.data(), std::min<size_t>(parent.size(), l.parent.len));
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

TableChanges reconcileTable(const xbase::Table& computed, RowKind kind, const std::vector<const IdMap*>& parents,
                            IdMap* own) {
  const platform::File& f = computed.file();
  const std::string& path = computed.path();
  const uint16_t header = computed.headerLength(), reclen = computed.recordLength();
  const uint32_t oldCount = countOf(f.originalSize(), header, reclen);
  const uint32_t newCount = countOf(f.size(), header, reclen);
  const Layout layout = layoutOf(computed, kind);

  Rows olds, news;
  std::vector<uint32_t> free;  // deleted records, to be taken before the file grows
  std::vector<uint8_t> oldBuf, newBuf;
  const uint32_t perChunk = std::max<uint32_t>(1, kChunkBytes / reclen);
  for (const auto& [first, last] : candidateRecords(f, header, reclen, oldCount, newCount)) {
    for (uint32_t from = first; from <= last; from += perChunk) {
      const uint32_t to = std::min(last, from + perChunk - 1);
      const uint64_t at = header + uint64_t{from - 1} * reclen;
      const uint32_t oldTo = std::min(to, oldCount), newTo = std::min(to, newCount);
      if (oldTo >= from) {
        oldBuf.resize(size_t{oldTo - from + 1} * reclen);
        readRecords(f, true, at, oldBuf.data(), oldBuf.size(), path);
      }
      if (newTo >= from) {
        newBuf.resize(size_t{newTo - from + 1} * reclen);
        readRecords(f, false, at, newBuf.data(), newBuf.size(), path);
      }
      for (uint32_t r = from; r <= to; ++r) {
        const uint8_t* o = r <= oldTo ? oldBuf.data() + size_t{r - from} * reclen : nullptr;
        const uint8_t* n = r <= newTo ? newBuf.data() + size_t{r - from} * reclen : nullptr;
        if (o && n && std::memcmp(o, n, reclen) == 0) {
          if (o[0] == kDeleted) free.push_back(r);
          continue;
        }
        if (o) {
          if (o[0] == kDeleted) free.push_back(r);
          else olds.add(r, o, reclen);
        }
        if (n && n[0] != kDeleted) news.add(r, n, reclen);
      }
    }
  }

  // Old rows by natural key; several rows of one key are taken in record order.
  std::unordered_map<std::string, std::vector<size_t>, IdHash, std::equal_to<>> oldByKey;
  oldByKey.reserve(olds.recnos.size());
  for (size_t i = olds.recnos.size(); i-- > 0;) {
    const uint8_t* rec = olds.image(i, reclen);
    const std::string parent(layout.parent.present() ? layout.parent.in(rec) : std::string_view());
    oldByKey[naturalKey(layout, rec, parent)].push_back(i);
  }
  std::vector<bool> oldTaken(olds.recnos.size(), false);
  std::vector<long> matchOf(news.recnos.size(), -1);
  std::vector<std::string> newParents(news.recnos.size()), newKeys(news.recnos.size());
  for (size_t j = 0; j < news.recnos.size(); ++j) {
    newParents[j] = std::string(mappedParent(layout, news.image(j, reclen), parents));
    newKeys[j] = naturalKey(layout, news.image(j, reclen), newParents[j]);
  }
  // A row rewritten where it stands keeps its record first.
  for (size_t j = 0; j < news.recnos.size(); ++j) {
    auto it = std::lower_bound(olds.recnos.begin(), olds.recnos.end(), news.recnos[j]);
    if (it == olds.recnos.end() || *it != news.recnos[j]) continue;
    const size_t i = static_cast<size_t>(it - olds.recnos.begin());
    auto k = oldByKey.find(newKeys[j]);
    if (k == oldByKey.end()) continue;
    auto& list = k->second;
    auto at = std::find(list.begin(), list.end(), i);
    if (at == list.end()) continue;
    list.erase(at);
    oldTaken[i] = true;
    matchOf[j] = static_cast<long>(i);
  }
  for (size_t j = 0; j < news.recnos.size(); ++j) {
    if (matchOf[j] >= 0) continue;
    auto k = oldByKey.find(newKeys[j]);
    if (k == oldByKey.end() || k->second.empty()) continue;
    const size_t i = k->second.back();
    k->second.pop_back();
    oldTaken[i] = true;
    matchOf[j] = static_cast<long>(i);
  }
  oldByKey.clear();

  TableChanges out;
  std::vector<uint8_t> image(reclen);
  auto emit = [&](uint32_t target) {
    out.targets.push_back(target);
    out.images.insert(out.images.end(), image.begin(), image.end());
  };
  for (size_t j = 0; j < news.recnos.size(); ++j) {
    if (matchOf[j] < 0) continue;
    const size_t i = static_cast<size_t>(matchOf[j]);
    const uint8_t* old = olds.image(i, reclen);
    std::memcpy(image.data(), news.image(j, reclen), reclen);
    if (own && layout.id.present()) {
      const std::string_view computedId = layout.id.in(image.data()), keptId = layout.id.in(old);
      if (computedId != keptId) own->emplace(std::string(computedId), std::string(keptId));
    }
    copyField(layout.id, old, image.data());
    copyField(layout.rowId, old, image.data());
    putParent(layout, newParents[j], image.data());
    if (std::memcmp(image.data(), old, reclen) == 0) continue;
    emit(olds.recnos[i]);
    ++out.rewritten;
  }
  for (size_t i = 0; i < olds.recnos.size(); ++i)
    if (!oldTaken[i]) free.push_back(olds.recnos[i]);
  std::sort(free.begin(), free.end());
  size_t nextFree = 0;
  for (size_t j = 0; j < news.recnos.size(); ++j) {
    if (matchOf[j] >= 0) continue;
    std::memcpy(image.data(), news.image(j, reclen), reclen);
    putParent(layout, newParents[j], image.data());
    if (nextFree < free.size()) {
      emit(free[nextFree++]);
      ++out.recycled;
    } else {
      emit(0);
      ++out.appended;
    }
  }
  // Live rows left over leave the books; records deleted already stay so.
  for (size_t i = 0; i < olds.recnos.size(); ++i) {
    if (oldTaken[i]) continue;
    const uint32_t r = olds.recnos[i];
    if (std::binary_search(free.begin(), free.begin() + static_cast<long>(nextFree), r)) continue;
    out.deletes.push_back(r);
    ++out.deleted;
  }
  return out;
}

}  // namespace ledger::detail

#include "ledger/id_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xbase/core/byte_compare.h"
#include "xbase/core/error.h"
#include "xbase/dbf/table.h"

namespace ledger::detail {

void IdList::add(std::string_view id) {
  const std::size_t n = std::min(id.size(), width_);
  bytes_.append(id.data(), n);
  bytes_.append(width_ - n, ' ');
}

void IdList::append(const IdList& other) {
  if (other.width_ == width_) {
    bytes_.append(other.bytes_);
    return;
  }
  for (std::size_t i = 0; i < other.size(); ++i) add(other[i]);
}

void IdList::sortUnique() {
  const std::size_t n = size();
  if (n == 0) return;
  // Sorted by the first eight bytes read big-endian, which order as the
  // bytes do; only identifiers that share them compare the rest.
  struct Item {
    std::uint64_t head;
    std::uint32_t at;
  };
  const std::size_t headLen = std::min<std::size_t>(width_, 8);
  std::vector<Item> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < headLen; ++b)
      head |= std::uint64_t{static_cast<unsigned char>(bytes_[i * width_ + b])} << (56 - 8 * b);
    items[i] = {head, static_cast<std::uint32_t>(i)};
  }
  const char* base = bytes_.data();
  const std::size_t w = width_;
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (a.head != b.head) return a.head < b.head;
    return xbase::compareBytes(base + a.at * w + headLen, base + b.at * w + headLen, w - headLen) < 0;
  });
  std::string sorted;
  sorted.reserve(bytes_.size());
  const char* last = nullptr;
  for (const Item& item : items) {
    const char* id = base + item.at * w;
    if (last && std::memcmp(last, id, w) == 0) continue;
    sorted.append(id, w);
    last = id;
  }
  bytes_.swap(sorted);
}

std::string_view fieldBytes(const xbase::WorkArea& area, int pos) {
  const xbase::FieldDesc& f = area.field(pos - 1);
  return {reinterpret_cast<const char*>(area.recordBuffer()) + f.offset, f.len};
}

int requireField(const xbase::WorkArea& area, std::string_view name) {
  const int pos = area.fieldPos(name);
  if (pos <= 0) throw xbase::Error("read", area.table().path(), "the table has no field " + std::string(name));
  return pos;
}

std::size_t fieldWidth(const xbase::WorkArea& area, int pos) { return area.field(pos - 1).len; }

}  // namespace ledger::detail

#include "ledger/id_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xbase/core/byte_compare.h"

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

bool IdList::sortedUnique() const {
  for (std::size_t i = 1; i < size(); ++i)
    if (xbase::compareBytes(bytes_.data() + (i - 1) * width_, bytes_.data() + i * width_, width_) >= 0) return false;
  return true;
}

void IdList::sortUnique() {
  const std::size_t n = size();
  // Lists handed on from one level of the erasure to the next come sorted.
  if (sortedUnique()) return;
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
  std::string out;
  out.reserve(bytes_.size());
  const char* last = nullptr;
  for (const Item& item : items) {
    const char* id = base + item.at * w;
    if (last && std::memcmp(last, id, w) == 0) continue;
    out.append(id, w);
    last = id;
  }
  bytes_.swap(out);
}

}  // namespace ledger::detail

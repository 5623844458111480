#pragma once
// The rows written so far under one parent row, two levels deep: each
// entry is a row's key after its parent's ID, with the entry it lies under
// (none for a row directly under the parent) and its record number. A
// parent mostly has a few dozen rows, so a scan of the entries' hashes
// finds one quickly; clear() keeps the room for the next parent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/core/fast_hash.h"

namespace ledger::detail {

class KnownRows {
 public:
  static constexpr uint32_t kTop = UINT32_MAX;  // the owner of a row directly under the parent

  // The entry of `tail` under `owner`, added with no record when there is none.
  uint32_t entry(uint32_t owner, std::string_view tail) {
    const uint64_t h = xbase::fastHash(tail) ^ (uint64_t{owner} * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = 0; i < hashes_.size(); ++i)
      if (hashes_[i] == h && owners_[i] == owner && keyOf(i) == tail) return static_cast<uint32_t>(i);
    hashes_.push_back(h);
    owners_.push_back(owner);
    recnos_.push_back(0);
    keys_.append(tail);
    keyEnds_.push_back(static_cast<uint32_t>(keys_.size()));
    return static_cast<uint32_t>(hashes_.size() - 1);
  }
  uint32_t& recno(uint32_t entry) { return recnos_[entry]; }

  void clear() {
    hashes_.clear();
    owners_.clear();
    recnos_.clear();
    keys_.clear();
    keyEnds_.clear();
  }

 private:
  std::string_view keyOf(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : keyEnds_[i - 1];
    return std::string_view(keys_).substr(from, keyEnds_[i] - from);
  }

  std::vector<uint64_t> hashes_;
  std::vector<uint32_t> owners_, recnos_, keyEnds_;
  std::string keys_;
};

}  // namespace ledger::detail

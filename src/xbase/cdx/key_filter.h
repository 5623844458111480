#pragma once
// A Bloom filter over the keys of one tag of an exclusively held index. The
// rebuild seeks many keys that do not exist yet (a correspondence row for
// a pair of accounts seen for the first time); "certainly absent" answers
// such a seek without a descent, and without applying the tag's queued
// changes, so those keep arriving in batches. Removed keys stay in the
// filter: it may only err towards "may be present".
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/large_memory.h"

namespace xbase {

class CdxKeyFilter {
 public:
  // Empty and not usable until reset.
  bool ready() const { return !bits_.empty(); }
  // More keys added than the filter was sized for: it should be rebuilt.
  bool crowded() const { return added_ > capacity_; }
  // Sized for `keys` keys and then some; holds nothing.
  void reset(size_t keys);
  void clear();
  void add(const uint8_t* key, size_t len) { addHash(hashOf(key, len)); }
  bool mayHold(const uint8_t* key, size_t len) const;
  static uint64_t hashOf(const uint8_t* key, size_t len);
  void addHash(uint64_t h);
  // Starts loading the block that the key hashed to `h` is looked up in.
  void prefetch(uint64_t h) const {
    if (!bits_.empty()) __builtin_prefetch(&bits_[((h >> 40) & mask_) * kBlockWords]);
  }

 private:
  static constexpr size_t kBlockWords = 8;
  platform::LargeVector<uint64_t> bits_;
  size_t mask_ = 0;  // block count - 1 (a power of two)
  size_t added_ = 0;
  size_t capacity_ = 0;
};

}  // namespace xbase

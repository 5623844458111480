#include "xbase/cdx/key_filter.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "xbase/core/fast_hash.h"

namespace xbase {

namespace {
// 16 bits per key and 4 probes: about one false "may be present" in 300.
// The probes of a key fall into one block of 512 bits (a cache line), so
// adding or asking a key costs one memory miss rather than four (the block
// is kBlockWords words).
constexpr size_t kBitsPerKey = 16;
constexpr int kProbes = 4;
constexpr size_t kMinKeys = 4096;
}  // namespace

uint64_t CdxKeyFilter::hashOf(const uint8_t* key, size_t len) { return fastHash(key, len); }

void CdxKeyFilter::reset(size_t keys) {
  capacity_ = std::max(kMinKeys, keys * 2);
  const size_t bits = std::bit_ceil(capacity_ * kBitsPerKey);
  bits_.assign(bits / 64, 0);
  mask_ = bits / 64 / kBlockWords - 1;
  added_ = 0;
}

void CdxKeyFilter::clear() {
  bits_.clear();
  bits_.shrink_to_fit();
  mask_ = added_ = capacity_ = 0;
}

// The block from the high bits of the hash, the probes from nine low bits each.
void CdxKeyFilter::addHash(uint64_t h) {
  if (bits_.empty()) return;
  uint64_t* block = &bits_[((h >> 40) & mask_) * kBlockWords];
  for (int i = 0; i < kProbes; ++i, h >>= 9) block[(h & 511) >> 6] |= uint64_t{1} << (h & 63);
  ++added_;
}

bool CdxKeyFilter::mayHold(const uint8_t* key, size_t len) const {
  if (bits_.empty()) return true;
  uint64_t h = hashOf(key, len);
  const uint64_t* block = &bits_[((h >> 40) & mask_) * kBlockWords];
  for (int i = 0; i < kProbes; ++i, h >>= 9)
    if (!(block[(h & 511) >> 6] & (uint64_t{1} << (h & 63)))) return false;
  return true;
}

}  // namespace xbase

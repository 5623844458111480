/*
 * Checks that large blocks arrive zeroed, aligned and usable to their last byte, and that a
 * LargeVector keeps its elements while it grows past kLargeBlockMin.
 */
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace {

TEST(LargeMemory, BlocksAreZeroedAlignedAndWholeToTheirLastByte) {
  // The shift binds before the OR, so the last size is 5 MiB + 123 bytes, not a whole number of
  // pages.
  for (size_t bytes : {platform::kLargeBlockMin, platform::kLargeBlockMin + 1, size_t{5} << 20 | 123}) {
    auto* p = static_cast<uint8_t*>(platform::allocateLarge(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[bytes / 2], 0);
    EXPECT_EQ(p[bytes - 1], 0);
    p[0] = 1;
    p[bytes - 1] = 2;
    EXPECT_EQ(p[0] + p[bytes - 1], 3);
    platform::releaseLarge(p, bytes);
  }
}

TEST(LargeMemory, AVectorKeepsItsContentsWhileGrowingPastTheLargeBlockSize) {
  platform::LargeVector<uint32_t> v;
  // Three thresholds' worth of elements; the sum 0 + ... + (n - 1) = n(n - 1)/2 would expose one
  // lost in a move.
  const size_t n = platform::kLargeBlockMin / sizeof(uint32_t) * 3;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint32_t>(i));
  ASSERT_GE(v.capacity() * sizeof(uint32_t), platform::kLargeBlockMin);
  uint64_t sum = std::accumulate(v.begin(), v.end(), uint64_t{0});
  EXPECT_EQ(sum, uint64_t{n} * (n - 1) / 2);
  v.clear();
  v.shrink_to_fit();
  EXPECT_EQ(v.capacity(), 0u);
}

}  // namespace

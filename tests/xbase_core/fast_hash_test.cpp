// The quick key hash: the key filter and the seek memo take their probes from
// its low and high halves, so every output bit must follow every input byte,
// the last partial word and the length included.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "xbase/core/fast_hash.h"

using xbase::fastHash;

TEST(FastHash, EveryOutputBitFollowsEveryInputByte) {
  // Keys of the lengths an index holds (a row identifier, with and without a
  // code after it), each changed in one byte at every position.
  for (size_t len : {1u, 7u, 8u, 9u, 38u, 46u}) {
    const std::string base(len, 'A');
    const uint64_t h0 = fastHash(base);
    std::array<int, 64> flips{};
    int trials = 0;
    for (size_t at = 0; at < len; ++at) {
      for (int v = 0; v < 64; ++v) {
        std::string k = base;
        k[at] = static_cast<char>('0' + v);
        if (k == base) continue;
        const uint64_t d = fastHash(k) ^ h0;
        for (int b = 0; b < 64; ++b) flips[static_cast<size_t>(b)] += static_cast<int>(d >> b & 1);
        ++trials;
      }
    }
    for (int b = 0; b < 64; ++b)
      EXPECT_NEAR(flips[static_cast<size_t>(b)], trials / 2, trials / 5) << "length " << len << ", bit " << b;
  }
}

TEST(FastHash, TrailingZerosAndLengthsGiveDistinctHashes) {
  std::set<uint64_t> seen;
  std::string k;
  for (int len = 0; len < 40; ++len, k.push_back('\0')) EXPECT_TRUE(seen.insert(fastHash(k)).second) << len;
}

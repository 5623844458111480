// The key filter of an exclusively held tag: a key added is never reported
// absent (a seek would miss a row), and keys never added are reported
// absent nearly always (else every such seek descends the tree).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xbase/cdx/key_filter.h"

using xbase::CdxKeyFilter;

namespace {

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(KeyFilter, HoldsEveryKeyAddedAndTurnsAwayNearlyAllOthers) {
  std::mt19937_64 rng(3);
  auto randomKey = [&] {
    std::string k(46, ' ');
    for (size_t i = 0; i < 38; ++i) k[i] = "0123456789ABCDEF"[rng() % 16];
    return k;
  };
  for (size_t n : {size_t{100}, size_t{200000}}) {
    std::vector<std::string> keys(n);
    for (auto& k : keys) k = randomKey();
    CdxKeyFilter f;
    f.reset(n);
    for (const auto& k : keys) f.add(u8(k), k.size());
    for (const auto& k : keys) ASSERT_TRUE(f.mayHold(u8(k), k.size())) << k;
    EXPECT_FALSE(f.crowded());

    int falsePositives = 0;
    constexpr int kAsks = 100000;
    for (int i = 0; i < kAsks; ++i) {
      const std::string k = randomKey();
      falsePositives += f.mayHold(u8(k), k.size());
    }
    EXPECT_LT(falsePositives, kAsks / 200) << n << " keys";
  }
}

TEST(KeyFilter, UnsetFilterAnswersMayHold) {
  CdxKeyFilter f;
  const std::string k = "KEY";
  EXPECT_FALSE(f.ready());
  EXPECT_TRUE(f.mayHold(u8(k), k.size()));
}

}  // namespace

// A leaf read from a page counts its key bytes as our own encoder would
// store them, whichever packing the page was written with: edits and the
// fit checks that follow rely on that count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xbase/cdx/page_codec.h"

using namespace xbase;

namespace {

constexpr uint16_t kKeyLen = 10;

// Keys with shared heads, trailing blanks of several lengths, one all blank,
// and a blank inside a key.
const std::vector<std::string> kKeys = {"          ", "AB        ", "ABC       ", "ABC D     ",
                                        "ABCDE     ", "ABCDEFGHIJ", "ABCDEFGHIK", "AC X      "};

enum class Packing { Ours, NothingShared, HeadsShortByOne, NoTrail };

size_t sharedHead(const std::string& a, const std::string& b, size_t cap) {
  size_t d = 0;
  while (d < cap && a[d] == b[d]) ++d;
  return d;
}

size_t trailOf(const std::string& k) {
  size_t t = 0;
  while (t < k.size() && k[k.size() - 1 - t] == ' ') ++t;
  return t;
}

// A leaf page holding kKeys (recnos 1..n), 4-byte entries, each key packed
// as `packing` says, with a correct free-bytes count.
std::vector<uint8_t> leafPage(Packing packing) {
  std::vector<uint8_t> page(kCdxPageSize, 0);
  const uint8_t bits = cdxCountBits(kKeyLen), bytes = 4, recBits = static_cast<uint8_t>(8 * bytes - 2 * bits);
  page[0] = kCdxNodeLeaf | kCdxNodeRoot;
  page[2] = static_cast<uint8_t>(kKeys.size());
  std::memset(page.data() + 4, 0xFF, 8);
  const uint32_t recMask = (1u << recBits) - 1;
  std::memcpy(page.data() + 14, &recMask, 4);
  page[18] = page[19] = static_cast<uint8_t>((1u << bits) - 1);
  page[20] = recBits;
  page[21] = page[22] = bits;
  page[23] = bytes;
  size_t pos = kCdxPageSize;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const std::string& k = kKeys[i];
    size_t trail = packing == Packing::NoTrail ? 0 : trailOf(k);
    size_t dup = i == 0 || packing == Packing::NothingShared ? 0 : sharedHead(kKeys[i - 1], k, kKeyLen - trail);
    if (packing == Packing::HeadsShortByOne && dup > 0) --dup;
    const size_t fresh = kKeyLen - dup - trail;
    pos -= fresh;
    std::memcpy(page.data() + pos, k.data() + dup, fresh);
    const uint32_t e = static_cast<uint32_t>(i + 1) | static_cast<uint32_t>(dup) << recBits |
                       static_cast<uint32_t>(trail) << (recBits + bits);
    std::memcpy(page.data() + 24 + i * bytes, &e, bytes);
  }
  const uint16_t freeBytes = static_cast<uint16_t>(pos - 24 - kKeys.size() * bytes);
  std::memcpy(page.data() + 12, &freeBytes, 2);
  return page;
}

TEST(LeafDecode, CountsKeyBytesAsOurEncoderWouldStoreThem) {
  for (Packing packing : {Packing::Ours, Packing::NothingShared, Packing::HeadsShortByOne, Packing::NoTrail}) {
    SCOPED_TRACE(static_cast<int>(packing));
    const std::vector<uint8_t> page = leafPage(packing);
    CdxNode n;
    cdxDecodeNode(page.data(), 512, kKeyLen, ' ', "t.cdx", n);
    ASSERT_EQ(n.count(), kKeys.size());
    for (size_t i = 0; i < kKeys.size(); ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(n.key(i)), kKeyLen), kKeys[i]);
      EXPECT_EQ(n.recnos[i], i + 1);
    }
    EXPECT_FALSE(n.badFreeCount);
    const uint32_t decoded = n.fragBytes;
    n.recomputeFragBytes();
    EXPECT_EQ(decoded, n.fragBytes);

    // Written back by our encoder, the page holds exactly that many key bytes.
    std::vector<uint8_t> ours(kCdxPageSize);
    cdxEncodeNode(n, ours.data());
    uint16_t freeBytes = 0;
    std::memcpy(&freeBytes, ours.data() + 12, 2);
    EXPECT_EQ(freeBytes, kCdxLeafPool - n.count() * cdxLeafRecBytes(n) - decoded);
  }
}

}  // namespace

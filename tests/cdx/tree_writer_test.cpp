// The tree writer packs each leaf as the entries come. Record numbers past
// the maximum it was given widen the entries from then on; a leaf already
// filled to the narrower width must still be written at a width it fits.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cdx_test_support.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/tag_cursor.h"

using namespace xbase;
using namespace cdxtest;

namespace {

constexpr uint16_t kKeyLen = 12;

TEST(TreeWriter, ARecordNumberPastTheGivenMaximumLeavesEveryLeafSound) {
  // Equal keys store no bytes after the first, so a leaf of 3-byte entries
  // holds (488 - 12) / 3 = 158 of them exactly. The 159th entry's record
  // number needs 4 bytes, which the full leaf has no room for.
  struct Case {
    const char* name;
    size_t narrowEntries;  // entries before the first wide record number
  };
  for (const Case& c : {Case{"leaf full at the narrow width", 158}, Case{"leaf nearly full", 150},
                        Case{"widening on a later leaf", 158 + 100}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("t.cdx");
    const std::string key(kKeyLen, 'A');
    std::vector<std::pair<std::string, uint32_t>> entries;
    {
      auto idx = CdxIndex::create(path, CdxIndex::Options{});
      CdxKeyBuffer keys(kKeyLen);
      for (uint32_t r = 1; r <= c.narrowEntries; ++r) keys.add(key, r);
      for (uint32_t r = 70000; r < 70400; ++r) keys.add(key, r);
      // The record numbers given stop well short of the ones that come.
      CdxTag& tag = idx->createTag({"K", "K", "", false, false, CdxKeyType::Character, kKeyLen}, keys, 1);
      const auto problems = cdxCheckIndex(*idx);
      ASSERT_TRUE(problems.empty()) << problems.front();
      CdxTagCursor cursor(tag);
      for (bool ok = cursor.first(); ok; ok = cursor.next()) entries.emplace_back(cursor.key(), cursor.recno());
      idx->close();
    }
    ASSERT_EQ(entries.size(), c.narrowEntries + 400);
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, key);
      EXPECT_EQ(entries[i].second, i < c.narrowEntries ? i + 1 : 70000 + (i - c.narrowEntries));
    }
  }
}

}  // namespace

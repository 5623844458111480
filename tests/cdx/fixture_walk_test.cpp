// Every tag of every peer-written index reads back exactly as the peer's own
// listing: the walk in both directions, the key count and a seek of each key.
#include <gtest/gtest.h>

#include "cdx_test_support.h"
#include "xbase/cdx/tag_cursor.h"

using namespace xbase;
using namespace cdxtest;

namespace {

class FixtureWalk : public ::testing::TestWithParam<const char*> {};

std::vector<std::pair<uint32_t, std::string>> walk(CdxTagCursor& c, bool forward) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (bool ok = forward ? c.first() : c.last(); ok; ok = forward ? c.next() : c.prev())
    out.emplace_back(c.recno(), c.key());
  return out;
}

TEST_P(FixtureWalk, EveryTagMatchesThePeerListing) {
  const std::filesystem::path dir = std::filesystem::path(FIXTURES_DIR) / GetParam();
  const auto listings = listingsIn(dir);
  ASSERT_EQ(listings.size(), 13u);
  for (const Listing& l : listings) {
    SCOPED_TRACE(l.table + "." + l.tag);
    auto idx = CdxIndex::open((dir / (l.table + ".cdx")).string(), fixtureOptionsFor(dir, l.table));
    CdxTag* tag = idx->findTag(l.tag);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->keyExpr(), l.keyExpr);
    EXPECT_EQ(tag->forExpr(), l.forExpr);
    EXPECT_EQ(tag->keyLen(), l.keyLen);
    EXPECT_EQ(tag->descending(), l.descending);
    EXPECT_EQ(tag->unique(), l.unique);
    EXPECT_EQ(tag->keyCount(), l.keyCount);

    std::vector<std::pair<uint32_t, std::string>> expected;
    for (auto& e : l.entries) expected.emplace_back(e.recno, e.key);
    ASSERT_EQ(expected.size(), l.keyCount);

    CdxTagCursor c(*tag);
    EXPECT_EQ(walk(c, true), expected);
    auto backwards = walk(c, false);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);

    // Every listed key is found by an exact seek; the first match in
    // navigation order is the first listing line with that key.
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string& key = expected[i].second;
      size_t firstLine = i;
      while (firstLine > 0 && expected[firstLine - 1].second == key) --firstLine;
      ASSERT_TRUE(c.seek(key)) << hex(key);
      EXPECT_EQ(c.recno(), expected[firstLine].first) << hex(key);
      EXPECT_EQ(c.position(), firstLine + 1);
    }
  }
}

TEST_P(FixtureWalk, TagsAreNumberedByHeaderOffset) {
  const std::filesystem::path dir = std::filesystem::path(FIXTURES_DIR) / GetParam();
  auto idx = CdxIndex::open((dir / "memo.cdx").string(), fixtureOptionsFor(dir, "memo"));
  std::vector<std::string> names;
  for (size_t i = 0; i < idx->tagCount(); ++i) names.push_back(idx->tag(i).name());
  EXPECT_EQ(names, (std::vector<std::string>{"NUM", "DDATE", "NAMED", "UNAME", "FLAGT", "IDF"}));
}

INSTANTIATE_TEST_SUITE_P(BothRuntimes, FixtureWalk, ::testing::Values("peer-cdx", "peer-cdx-hb"));

}  // namespace

// Seeking and moving in navigation order: prefix matches, soft and last
// seeks, descending tags, positions, and a cursor finding its place again
// after the tree changed under it.
#include <gtest/gtest.h>

#include "cdx_test_support.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/error.h"

using namespace xbase;
using namespace cdxtest;

namespace {

// The result and the landing place are checked apart, because a soft seek that misses returns
// false and still leaves the cursor on an entry: "AA" soft in the ascending tag gives found =
// false, recno = 1.
struct SeekCase {
  const char* key;
  bool soft, last;
  bool found;
  uint32_t recno;  // where the cursor lands, 0 = nowhere
};

class CursorTest : public ::testing::Test {
 protected:
  // Keys are added out of order and padded to 4 bytes, so the tree holds "AB  "/1, "AB  "/3, "ABC
  // "/2, "B   "/4 in ascending order; equal keys are ordered by record number. The returned tag
  // belongs to idx_, so it must not be used after idx_ is replaced.
  CdxTag& build(bool descending) {
    idx_ = CdxIndex::create(tmp_.file("c.cdx"), {});
    CdxKeyBuffer keys(4);
    keys.add("AB", 3);
    keys.add("B", 4);
    keys.add("ABC", 2);
    keys.add("AB", 1);
    return idx_->createTag({"T", "K", "", false, descending, CdxKeyType::Character, 4}, keys, 4);
  }
  // Declared before idx_, so the index is destroyed first and the directory removed after it.
  ScratchDir tmp_;
  std::unique_ptr<CdxIndex> idx_;
};

// One cursor serves all cases in turn, so each seek also has to work from wherever the one before
// left it, including nowhere.
void runSeeks(CdxTag& tag, std::initializer_list<SeekCase> cases) {
  CdxTagCursor c(tag);
  for (const SeekCase& s : cases) {
    SCOPED_TRACE(std::string("seek '") + s.key + "' soft=" + std::to_string(s.soft) + " last=" + std::to_string(s.last));
    EXPECT_EQ(c.seek(s.key, s.soft, s.last), s.found);
    EXPECT_EQ(c.recno(), s.recno);
    EXPECT_EQ(c.valid(), s.recno != 0);
  }
}

// The cut key "ABCD" sorts after "ABC " because 'D' is greater than a blank, so that soft seek
// passes record 2 and lands on "B", record 4.
TEST_F(CursorTest, AscendingSeeks) {
  runSeeks(build(false), {
                             {"AB", false, false, true, 1},     // prefix: lowest record of the first match
                             {"AB", false, true, true, 2},      // last: "ABC" also starts with "AB"
                             {"AB  ", false, true, true, 3},    // full length: only "AB  "
                             {"AA", false, false, false, 0},
                             {"AA", true, false, false, 1},     // soft: the next greater key
                             {"ABD", true, false, false, 4},
                             {"C", true, false, false, 0},      // nothing greater
                             {"ABCDEFG", true, false, false, 4},  // longer than the key: cut to "ABCD"
                         });
}

TEST_F(CursorTest, DescendingSeeksAndWalkRunInReverse) {
  CdxTag& tag = build(true);
  CdxTagCursor c(tag);
  std::vector<uint32_t> order;
  for (bool ok = c.first(); ok; ok = c.next()) order.push_back(c.recno());
  // The exact reverse of the ascending order, record numbers included: of the two "AB" entries,
  // record 3 now comes before record 1.
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 3, 1}));
  runSeeks(tag, {
                    {"AB", false, false, true, 2},  // first in navigation order
                    {"AB", false, true, true, 1},
                    {"ABD", true, false, false, 2},  // soft: the next smaller key
                    {"AA", true, false, false, 0},
                    {"C", true, false, false, 4},
                });
  ASSERT_TRUE(c.seek("B"));
  // Positions follow navigation order, so the greatest key is number 1 in a descending tag.
  EXPECT_EQ(c.position(), 1u);
  ASSERT_TRUE(c.last());
  EXPECT_EQ(c.position(), 4u);
}

TEST_F(CursorTest, PositionsCountFromTheTop) {
  CdxTag& tag = build(false);
  CdxTagCursor c(tag);
  uint64_t expected = 0;
  for (bool ok = c.first(); ok; ok = c.next()) EXPECT_EQ(c.position(), ++expected);
  EXPECT_EQ(expected, 4u);
  EXPECT_EQ(c.position(), 0u);  // past the end
}

TEST_F(CursorTest, FindsItsPlaceAfterTheTreeChanged) {
  CdxTag& tag = build(false);
  CdxTagCursor c(tag);
  // Both "AB" entries match the full-length key; the last seek picks record 3 rather than record
  // 1.
  ASSERT_TRUE(c.seek("AB  ", false, true));  // AB/3
  ASSERT_TRUE(tag.remove(cdxCharacterKey("AB", 4), 3));
  ASSERT_TRUE(c.next());
  EXPECT_EQ(c.recno(), 2u);  // the entry that followed the removed one
  // The entry goes back between AB/1 and the cursor's ABC/2, so a step back that used a remembered
  // neighbour would land on record 1.
  ASSERT_TRUE(tag.insert(cdxCharacterKey("AB", 4), 3));
  ASSERT_TRUE(c.prev());
  EXPECT_EQ(c.recno(), 3u);  // a newly inserted neighbour is seen
  ASSERT_TRUE(tag.remove(cdxCharacterKey("AB", 4), 3));
  ASSERT_TRUE(c.seek("B"));
  // Removes the entry the cursor stands on, which is also the last one, so nothing follows its old
  // place and ABC/2 becomes the end.
  ASSERT_TRUE(tag.remove(cdxCharacterKey("B", 4), 4));
  EXPECT_FALSE(c.next());
  ASSERT_TRUE(c.last());
  EXPECT_EQ(c.recno(), 2u);
}

TEST_F(CursorTest, EmptyTagHasNoKeys) {
  idx_ = CdxIndex::create(tmp_.file("e.cdx"), {});
  CdxKeyBuffer none(8);
  CdxTag& tag = idx_->createTag({"N", "AMOUNT", "", false, false, CdxKeyType::Numeric, 8}, none, 0);
  CdxTagCursor c(tag);
  EXPECT_FALSE(c.first());
  EXPECT_FALSE(c.last());
  // Even a soft seek has no greater key to land on here.
  EXPECT_FALSE(c.seek(std::string(8, '\x80'), true));
  EXPECT_EQ(tag.keyCount(), 0u);
}

// Positive numbers are the big-endian IEEE double with the sign bit flipped, negative ones have
// all bits inverted, so a plain byte comparison gives numeric order: 1.0 is 3FF0... and becomes
// BFF0..., -1.0 is BFF0... and becomes 400F.... Negative zero must encode like zero, or equal
// numbers would get different keys.
TEST(KeyCodec, NumbersAndDatesOrderAsBytes) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "8000000000000000"},  {-0.0, "8000000000000000"}, {1.0, "BFF0000000000000"},
      {-1.0, "400FFFFFFFFFFFFF"}, {1234.5, "C0934A0000000000"}, {-9511.14, "3F3D6C6E147AE147"},
      {2460325, "C142C55280000000"},
  };
  for (auto& [v, hexKey] : cases) {
    uint8_t k[8];
    cdxEncodeNumber(v, k);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(k), 8)), hexKey) << v;
    // Holds for -0.0 too, as it compares equal to the 0.0 that comes back.
    EXPECT_EQ(cdxDecodeNumber(k), v);
  }
  // A date key is its day number encoded as a number, the same bytes as 2460325 in the table
  // above.
  EXPECT_EQ(cdxKeyFromValue(Value(Date{2460325}), CdxKeyType::Date, 8, true), fromHex("C142C55280000000"));
  EXPECT_EQ(cdxKeyFromValue(Value(true), CdxKeyType::Logical, 1, true), "T");
  EXPECT_EQ(cdxKeyFromValue(Value("AB"), CdxKeyType::Character, 4, true), "AB  ");
  EXPECT_EQ(cdxKeyFromValue(Value("ABCDEF"), CdxKeyType::Character, 4, false), "ABCD");
  EXPECT_THROW(cdxKeyFromValue(Value(1.0), CdxKeyType::Character, 4, true), Error);
}

}  // namespace

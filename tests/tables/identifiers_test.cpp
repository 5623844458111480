/*
 * Pins how the 16 bytes of a GUID become 22-character identifiers, the 38-character brace form and
 * temporary file names. Tests queue fixed GUIDs in the context's generator, and each draw takes
 * the next one, so results can be compared exactly. Where nothing is queued, only the shape of the
 * result is checked.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tables/util.h"

using namespace tables;
using tables_test::guidOf;

namespace {

struct IdentifiersTest : ::testing::Test {
  tables_test::TempDir dir;
  tables_test::TestRt t{dir.path()};
};

platform::Guid sequentialGuid() {
  return guidOf({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
}

TEST_F(IdentifiersTest, SequentialGuidGivesTheKnownIdentifierInBothCodePages) {
  t.guids->queue = {sequentialGuid(), sequentialGuid()};
  // The two results differ only in the letters above 0x7F, which lie 0x40 apart in the two code
  // pages: 0x8C and 0xCC. The literals are split because a hex escape would swallow a following B
  // or E.
  EXPECT_EQ(NEWGUID22(t.rt), "00420\x8CG51WS82G\x84" "B30\x90" "E3\x8C");
  EXPECT_EQ(XGUID(t.rt), "00420\xCCG51WS82G\xC4" "B30\xD0" "E3\xCC");
}

TEST_F(IdentifiersTest, AllOnesGuidGivesTwentyOneHighestLettersAndAClosingFortyEight) {
  platform::Guid ones;
  ones.bytes.fill(0xFF);
  t.guids->queue = {ones};
  // 128 bits make 21 groups of six and two bits over. Those two become the high bits of the last
  // value: 0, 16, 32 or 48, here 48, written 0xCC.
  EXPECT_EQ(XGUID22(t.rt), std::string(21, '\xDB') + "\xCC");
}

TEST_F(IdentifiersTest, GuidThatWouldGiveTenLeadingZerosIsDrawnAgain) {
  // Seven zero bytes and an eighth below 0x10: the first ten values are 0.
  const platform::Guid zeros = guidOf({0, 0, 0, 0, 0, 0, 0, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8});
  t.guids->queue = {zeros, sequentialGuid()};
  EXPECT_EQ(XGUID(t.rt).substr(0, 5), "00420");
  EXPECT_EQ(t.guids->drawn, 2);
}

TEST_F(IdentifiersTest, IdentifiersUseOnlyTheAlphabetAndEndInOneOfFourCharacters) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = XGUID(t.rt);
    ASSERT_EQ(id.size(), 22u);
    for (unsigned char c : id)
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDB)) << id;
    EXPECT_NE(std::string("0GW\xCC").find(id.back()), std::string::npos) << id;
    EXPECT_NE(id.substr(0, 10), std::string(10, '0'));
  }
}

TEST_F(IdentifiersTest, Guid38IsTheRegistryTextOfTheGuid) {
  t.guids->queue = {sequentialGuid()};
  // The first four bytes and the next two pairs are printed in reverse byte order, the last eight
  // as they stand.
  EXPECT_EQ(NEWGUID38(t.rt), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  const std::string fresh = GETTEMPALIAS(t.rt);
  ASSERT_EQ(fresh.size(), 38u);
  EXPECT_EQ(fresh.front(), '{');
  EXPECT_EQ(fresh.back(), '}');
}

TEST_F(IdentifiersTest, TempFileNamesAreDirectoryPrefixIdentifierAndExtension) {
  t.guids->queue = {sequentialGuid(), sequentialGuid()};
  const std::string id = "00420\xCCG51WS82G\xC4" "B30\xD0" "E3\xCC";
  EXPECT_EQ(TEMPFILE(t.rt, "C:\\Tmp\\", "dbf"), "C:\\Tmp\\tmp_" + id + ".dbf");
  // Without an extension the dot still closes the name.
  EXPECT_EQ(TEMPFILE(t.rt, "/tmp/"), "/tmp/tmp_" + id + ".");
}

}  // namespace

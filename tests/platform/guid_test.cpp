#include <gtest/gtest.h>

#include <set>

#include "platform/guid.h"

using platform::Guid;

TEST(Guid, FieldsAreLittleEndianInTheRegistryText) {
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(g.data1(), 0x03020100u);
  EXPECT_EQ(g.data2(), 0x0504);
  EXPECT_EQ(g.data3(), 0x0706);
  EXPECT_EQ(platform::guidText(g), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");

  for (auto& b : g.bytes) b = 0xAB;
  g.bytes[15] = 0xCD;
  EXPECT_EQ(platform::guidText(g), "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABCD}") << "upper-case digits";
}

TEST(Guid, NewGuidsAreDistinctVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const Guid g = platform::newGuid();
    const std::string text = platform::guidText(g);
    ASSERT_EQ(text.size(), 38u);
    ASSERT_EQ(text.front(), '{');
    ASSERT_EQ(text.back(), '}');
    // The version is the first digit of the third group, the variant the
    // first digit of the fourth, read from the stored bytes.
    ASSERT_EQ(text[15], '4') << text;
    ASSERT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    ASSERT_EQ(g.bytes[7] >> 4, 4);
    ASSERT_EQ(g.bytes[8] >> 6, 2);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

/*
 * Checks the single-byte text helpers: case folding, collation order, literals converted at
 * compile time and OEM to ANSI conversion. Folding and weights are compared with a fixture table
 * for all 256 byte values, and the other tests pin chosen strings. Expected bytes are written as
 * hex escapes, so they do not depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "xbase/core/codepage.h"

namespace {

using namespace xbase;

// Every byte's UPPER, LOWER and rank as the peer driver reported them.
TEST(CodePage, FoldingAndRankMatchThePeerTable) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/ru1251-collation.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int rows = 0;
  const Collation& coll = Collation::ru1251();
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string b, u, l;
    int rank = -1;
    // Malformed rows are skipped silently; the row count after the loop is what catches a damaged
    // fixture.
    if (!(f >> b >> u >> l >> rank) || b.size() != 2) continue;
    auto c = static_cast<uint8_t>(std::stoi(b, nullptr, 16));
    EXPECT_EQ(upper1251(c), std::stoi(u, nullptr, 16)) << b;
    EXPECT_EQ(lower1251(c), std::stoi(l, nullptr, 16)) << b;
    EXPECT_EQ(coll.weight(c), rank) << b;
    ++rows;
  }
  EXPECT_EQ(rows, 256);
  EXPECT_TRUE(coll.identity());
}

TEST(CodePage, StringHelpers) {
  // 0xE0 and 0xFF fold to 0xC0 and 0xDF, but 0xB8 has no upper case here and stays as it is.
  EXPECT_EQ(upper("ab\xE0\xFF\xB8z1"), "AB\xC0\xDF\xB8Z1");
  EXPECT_EQ(lower("AB\xC0\xDF\xA8Z1"), "ab\xE0\xFF\xA8z1");
  EXPECT_TRUE(equalsNoCase("MLedger", "mledger"));
  EXPECT_TRUE(equalsNoCase("\xEA\x31", "\xCA\x31"));  // к1 / К1
  EXPECT_FALSE(equalsNoCase("\xB8", "\xA8"));         // ё / Ё are not folded
  EXPECT_FALSE(equalsNoCase("abc", "abcd"));
}

TEST(CodePage, CollationComparesBytesThenLength) {
  const Collation& c = Collation::ru1251();
  EXPECT_LT(c.compare("A", "B"), 0);
  EXPECT_LT(c.compare("\xBF", "\xC0"), 0);  // ї sorts before the first capital letter
  // As a signed char 0xE0 would be -32 and sort before 'Z' (0x5A).
  EXPECT_GT(c.compare("\xE0", "Z"), 0);     // unsigned
  EXPECT_LT(c.compare("AB", "ABC"), 0);
  EXPECT_EQ(c.compare("", ""), 0);
  EXPECT_GT(c.compare("AB ", "AB"), 0);
}

TEST(CodePage, CompileTimeLiterals) {
  constexpr auto oem = OEM("Начало ИТОГ Ёё№");
  constexpr auto ansi = ANSI(" ИТОГ_Ёё№");
  // One byte per character: 6 + 1 + 4 + 1 + 3 = 15.
  static_assert(oem.size() == 15);
  static_assert(std::string_view(ansi).size() == 9);
  EXPECT_EQ(std::string_view(oem), "\x8D\xA0\xE7\xA0\xAB\xAE \x88\x92\x8E\x83 \xF0\xF1\xFC");
  EXPECT_EQ(std::string_view(ansi), " \xC8\xD2\xCE\xC3_\xA8\xB8\xB9");
  EXPECT_EQ(std::string_view(OEM("РУБ")), "\x90\x93\x81");
  EXPECT_EQ(std::string_view(OEM("")), "");
}

TEST(CodePage, OemToAnsiKeepsLength) {
  std::string oem(OEM(" ИТОГ_ абв яЁё"));
  EXPECT_EQ(oemToAnsi(oem), std::string(ANSI(" ИТОГ_ абв яЁё")));
  // The explicit length keeps the embedded zero byte, which must not end the conversion.
  EXPECT_EQ(oemToAnsi(std::string("\xB3\x00x", 3)).size(), 3u);
}

}  // namespace

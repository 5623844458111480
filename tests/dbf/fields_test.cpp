// Values into record bytes and back, as the peer stores them.
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace {

using xbase::Table;
using xbase::Value;

// Gives each test a new table with one field per kind and a single blank record in memory. No
// record is appended; putField changes the buffer, and memo texts go to the memo file. The tests
// name fields by their position in this list.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = Table::create(dir.file("f.dbf"), {{"C5", 'C', 5, 0}, {"N82", 'N', 8, 2}, {"N3", 'N', 3, 0}, {"D", 'D', 8, 0},
                                              {"L", 'L', 1, 0}, {"M10", 'M', 10, 0}, {"M4", 'M', 4, 0}, {"I", 'I', 4, 0}});
    rec.resize(table->recordLength());
    table->blankRecord(rec.data());
  }
  // Returns the field's raw bytes at its full length, so padding and zero bytes take part in the
  // comparison.
  std::string stored(int index) {
    const auto& f = table->fields()[static_cast<size_t>(index)];
    return std::string(reinterpret_cast<const char*>(rec.data() + f.offset), f.len);
  }
  // Declared before the table so that it is destroyed after it, once the files in the folder are
  // closed.
  dbf_test::TempDir dir;
  std::unique_ptr<Table> table;
  std::vector<uint8_t> rec;
};

TEST_F(FieldsTest, BlankRecordIsBlanksWithZeroBinaryFields) {
  EXPECT_EQ(rec[0], ' ');
  // A memo pointer 10 wide is decimal text and blank when unset; the 4-wide one and the integer
  // are binary and hold zeros.
  EXPECT_EQ(stored(5), std::string(10, ' '));
  EXPECT_EQ(stored(6), std::string(4, '\0'));
  EXPECT_EQ(stored(7), std::string(4, '\0'));
  EXPECT_EQ(table->getField(rec.data(), 1).number(), 0.0);
  EXPECT_TRUE(table->getField(rec.data(), 3).date().empty());
  EXPECT_FALSE(table->getField(rec.data(), 4).logical());
  EXPECT_EQ(table->getField(rec.data(), 5).text(), "");
}

TEST_F(FieldsTest, StoresValuesAsThePeerDoes) {
  struct Case {
    int field;
    Value in;
    std::string bytes;
    Value out;
  };
  // The last column is what reading gives back, which may differ from the input: text comes back
  // padded or cut to the width. The double nearest 8.995 lies just below it, so plain two-decimal
  // formatting would give 8.99, yet 9.00 is expected. -0.001 rounds to zero and must lose its
  // minus sign, while -0.5 keeps it.
  const Case cases[] = {
      {0, Value("ab"), "ab   ", Value("ab   ")},
      {0, Value("abcdefg"), "abcde", Value("abcde")},
      {1, Value(1234.5), " 1234.50", Value(1234.5)},
      {1, Value(8.995), "    9.00", Value(9.0)},
      {1, Value(-0.001), "    0.00", Value(0.0)},
      {1, Value(-0.5), "   -0.50", Value(-0.5)},
      {2, Value(7), "  7", Value(7.0)},
      {3, Value(xbase::makeDate(2024, 3, 15)), "20240315", Value(xbase::makeDate(2024, 3, 15))},
      {3, Value(xbase::Date{}), "        ", Value(xbase::Date{})},
      {4, Value(true), "T", Value(true)},
      {4, Value(false), "F", Value(false)},
      {7, Value(-2), std::string("\xFE\xFF\xFF\xFF", 4), Value(-2.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    table->putField(rec.data(), c.field, c.in);
    EXPECT_EQ(stored(c.field), c.bytes);
    EXPECT_EQ(table->getField(rec.data(), c.field), c.out);
  }
}

TEST_F(FieldsTest, OverflowFillsStarsAndThrows) {
  try {
    // 1234 needs four places and N3 has three. The field is overwritten with asterisks before the
    // error leaves putField, so a caller that catches it holds a changed buffer.
    table->putField(rec.data(), 2, Value(1234));
    FAIL() << "no error";
  } catch (const xbase::Error& e) {
    EXPECT_NE(e.description().find("N3"), std::string::npos) << e.what();
    EXPECT_EQ(e.file(), table->path());
  }
  EXPECT_EQ(stored(2), "***");
  EXPECT_EQ(table->getField(rec.data(), 2).number(), 0.0) << "asterisks read as zero";
}

TEST_F(FieldsTest, KindMismatchThrowsAndLeavesTheField) {
  table->putField(rec.data(), 0, Value("keep"));
  // Nothing is converted between kinds: a number is refused by a text or logical field, "1" by a
  // numeric one, a date given as text by a date field. An empty Value is refused too.
  const std::pair<int, Value> bad[] = {{0, Value(1)}, {1, Value("1")}, {3, Value("20240101")}, {4, Value(1)},
                                       {5, Value(1.0)}, {2, Value()}};
  for (const auto& [field, v] : bad) {
    const std::string before = stored(field);
    EXPECT_THROW(table->putField(rec.data(), field, v), xbase::Error) << field;
    EXPECT_EQ(stored(field), before);
  }
  EXPECT_THROW(table->putField(rec.data(), 99, Value("x")), xbase::Error);
}

TEST_F(FieldsTest, MemosOfBothPointerWidthsRoundTrip) {
  // The length is given because the text contains a zero byte. The literal is split after \x1A
  // since the e of "eof" would otherwise be read as another hex digit.
  const std::string binary("with\0nul\x1A" "eof\xFF", 13);
  table->putField(rec.data(), 5, Value(binary));
  table->putField(rec.data(), 6, Value(std::string(700, 'z')));
  EXPECT_EQ(stored(5), "        16");
  // The first memo needs 8 + 13 = 21 bytes and so only block 16. The second starts at block 17,
  // stored as little-endian 0x11.
  EXPECT_EQ(stored(6), std::string("\x11\0\0\0", 4));
  EXPECT_EQ(table->readMemo(rec.data(), 5), binary);
  EXPECT_EQ(table->readMemo(rec.data(), 6), std::string(700, 'z'));
  // An empty text stores no block.
  table->putField(rec.data(), 5, Value(""));
  table->putField(rec.data(), 6, Value(""));
  // Emptying a memo also resets its pointer to the blank form of its width, so the old block is no
  // longer referred to.
  EXPECT_EQ(stored(5), std::string(10, ' '));
  EXPECT_EQ(stored(6), std::string(4, '\0'));
  EXPECT_EQ(table->getField(rec.data(), 6).text(), "");
}

}  // namespace

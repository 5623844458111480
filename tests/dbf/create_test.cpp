// New tables in the new-table format, byte for byte, and their memo file.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/clock.h"
#include "temp_dir.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

namespace {

using xbase::FieldSpec;
using xbase::Table;
using xbase::Value;

// Turns pairs of hex digits into bytes. Blanks may stand between pairs but not inside one, and a
// single digit left at the end is dropped.
std::vector<uint8_t> hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') { ++i; continue; }
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Builds the 32 bytes expected for one field. The name is padded with zeros and must stop before
// byte 11, where the type goes. The displacement fills only its low byte, so this helper serves
// offsets up to 255.
std::vector<uint8_t> descriptor(const char* name, char type, int disp, int len, int dec) {
  std::vector<uint8_t> d(32, 0);
  std::memcpy(d.data(), name, std::strlen(name));
  d[11] = static_cast<uint8_t>(type);
  d[12] = static_cast<uint8_t>(disp);
  d[16] = static_cast<uint8_t>(len);
  d[17] = static_cast<uint8_t>(dec);
  return d;
}

TEST(CreateTable, WritesTheWorkedExampleByteForByte) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("acct.dbf");
  {
    // The name given in lower case must reach the file as ACCOUNT.
    auto t = Table::create(path, {{"account", 'C', 10, 0}, {"AMOUNT", 'N', 12, 2}, {"DOCDATE", 'D', 8, 0}, {"NOTE", 'M', 10, 0}});
    ASSERT_TRUE(t->exclusive());
    t->setIndexedFlag(true);
    std::vector<uint8_t> rec(t->recordLength());
    t->blankRecord(rec.data());
    t->putField(rec.data(), 0, Value("CASH"));
    t->putField(rec.data(), 1, Value(1234.5));
    t->putField(rec.data(), 2, Value(xbase::makeDate(2025, 3, 7)));
    t->putField(rec.data(), 3, Value("first note"));
    EXPECT_EQ(t->append(rec.data()), 1u);
    // Blanking again keeps the first row's amount and date out of the second.
    t->blankRecord(rec.data());
    t->putField(rec.data(), 0, Value("BANK"));
    t->putField(rec.data(), 3, Value(std::string(56, 'x')));  // fills its block exactly
    EXPECT_EQ(t->append(rec.data()), 2u);
    t->close();
  }
  const auto now = platform::localNow();
  // The three bytes after the first are placeholders for today's date, filled in below. Numbers
  // are little-endian: 2 records, a header of 32 + 4 * 32 + 1 = 161 bytes (A1) and a record of 1 +
  // 10 + 12 + 8 + 10 = 41 bytes (29).
  std::vector<uint8_t> want = hex("30 000000 02000000 A100 2900 0000 00 00 000000000000000000000000 03 C9 0000");
  // The year is kept in one byte as an offset from 1900, so 2025 is 125.
  want[1] = static_cast<uint8_t>(now.year - 1900);
  want[2] = static_cast<uint8_t>(now.month);
  want[3] = static_cast<uint8_t>(now.day);
  // Displacements start at 1 because the delete mark takes byte 0; each next one adds the previous
  // length: 1, 11, 23, 31.
  for (const auto& d : {descriptor("ACCOUNT", 'C', 1, 10, 0), descriptor("AMOUNT", 'N', 11, 12, 2),
                        descriptor("DOCDATE", 'D', 23, 8, 0), descriptor("NOTE", 'M', 31, 10, 0)})
    want.insert(want.end(), d.begin(), d.end());
  want.push_back(0x0D);
  ASSERT_EQ(want.size(), 161u);
  // The second record's AMOUNT and DOCDATE were never set: they stay blank.
  const std::string rows = std::string(" CASH      ") + "     1234.50" + "20250307" + "        16" +
                           " BANK      " + std::string(12 + 8, ' ') + "        17";
  want.insert(want.end(), rows.begin(), rows.end());
  EXPECT_EQ(dbf_test::readAll(path), want);  // no end-of-file byte after appends

  const auto fpt = dbf_test::readAll(dir.file("acct.fpt"));
  // The first memo takes 8 + 10 = 18 bytes of its block and the second 8 + 56 = 64, so each uses
  // one 64-byte block. Data starts at 1024, which is block 1024 / 64 = 16, hence the pointers 16
  // and 17 in the rows.
  ASSERT_EQ(fpt.size(), 1024u + 64 + 64);
  EXPECT_EQ(std::vector<uint8_t>(fpt.begin(), fpt.begin() + 8), hex("00000012 00000040"));  // next free 18, block 64
  EXPECT_EQ(std::string(fpt.begin() + 512, fpt.begin() + 521), "FlexFile3");
  EXPECT_EQ(fpt[532], 2) << "change counter counts the two memo writes";
  // Each memo begins with two big-endian numbers, here 1 and the text length 10; the text follows
  // at byte 8.
  EXPECT_EQ(std::vector<uint8_t>(fpt.begin() + 1024, fpt.begin() + 1032), hex("00000001 0000000A"));
  EXPECT_EQ(std::string(fpt.begin() + 1032, fpt.begin() + 1042), "first note");
  EXPECT_EQ(fpt[1024 + 63], 0xAF) << "partly filled last block is marked";
  EXPECT_EQ(fpt[1088 + 63], 'x') << "an exactly filled block gets no mark";
}

TEST(CreateTable, EmptyTableEndsWithEofAndReopens) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("e.dbf");
  Table::create(path, {{"A", 'C', 3, 0}, {"N", 'N', 5, 1}})->close();
  const auto bytes = dbf_test::readAll(path);
  // The header, two field descriptors, the 0D that ends them and the closing 1A. The table with
  // appended rows above has no such last byte.
  ASSERT_EQ(bytes.size(), 32u * 3 + 1 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(bytes[28], 0x00);
  auto t = Table::open(path, platform::OpenMode::Shared);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->recordCount(), 0u);
  EXPECT_FALSE(t->hasMemo());
  // Lookup ignores case and gives -1 for an unknown name.
  EXPECT_EQ(t->fieldIndex("n"), 1);
  EXPECT_EQ(t->fieldIndex("X"), -1);
}

TEST(CreateTable, RejectsFieldListsThatCannotMakeATable) {
  dbf_test::TempDir dir;
  // Each list breaks one rule: no fields, zero width, unknown type, names equal but for case, a
  // name over 10 characters, a memo 8 wide, and a number whose 3 decimals and point use up its 4
  // places, leaving none for a leading digit.
  const std::vector<std::vector<FieldSpec>> bad = {
      {},
      {{"A", 'C', 0, 0}},
      {{"A", 'Q', 3, 0}},
      {{"A", 'C', 3, 0}, {"a", 'N', 3, 0}},
      {{"LONGERTHAN10", 'C', 3, 0}},
      {{"M", 'M', 8, 0}},
      {{"N", 'N', 4, 3}},
  };
  for (const auto& fields : bad) EXPECT_THROW(Table::create(dir.file("bad.dbf"), fields), xbase::Error);
}

}  // namespace

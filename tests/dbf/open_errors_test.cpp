// Damaged files give one clear error naming the file and the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "temp_dir.h"
#include "xbase/dbf/table.h"

namespace {

using xbase::Table;
using xbase::Value;
using Bytes = std::vector<uint8_t>;

// A good table: ID N4, NOTE M10; two records, the first with a memo.
void makeGood(const std::string& path) {
  // The handle closes when this function returns, so the tests can then read and rewrite the
  // bytes. The layout they index into is a header of 32 + 2 * 32 + 1 = 97 bytes, records of 1 + 4
  // + 10 = 15 bytes and one end byte, 97 + 2 * 15 + 1 = 128 in all.
  auto t = Table::create(path, {{"ID", 'N', 4, 0}, {"NOTE", 'M', 10, 0}});
  std::vector<uint8_t> r(t->recordLength());
  t->blankRecord(r.data());
  t->putField(r.data(), 1, Value("memo text"));
  t->append(r.data());
  t->blankRecord(r.data());
  t->append(r.data());
}

TEST(OpenErrors, DamagedFilesAreReportedNotMisread) {
  struct Case {
    const char* name;
    std::function<void(Bytes& dbf, const std::string& dir)> damage;
    const char* fault;  // part of the error's description
  };
  // Byte 0 is the version, 4 the record count, 8 and 9 the header length, 10 the record length.
  // Descriptors start at 32 and 64, with the type at +11 and the width at +16. Header length 80
  // ends inside the second descriptor, and memo width 6 comes with record length 1 + 4 + 6 = 11 so
  // that only the width is wrong.
  const Case cases[] = {
      {"truncated header", [](Bytes& b, auto&) { b.resize(20); }, "too short"},
      {"header length beyond the file", [](Bytes& b, auto&) { b[8] = 0xFF; b[9] = 0x7F; }, "shorter"},
      {"header length cuts a descriptor", [](Bytes& b, auto&) { b[8] = 80; }, "does not match the field descriptors"},
      {"record count beyond the file", [](Bytes& b, auto&) { b[4] = 5; }, "truncated"},
      {"file cut inside a record", [](Bytes& b, auto&) { b.resize(b.size() - 7); }, "truncated"},
      {"unknown field type", [](Bytes& b, auto&) { b[32 + 11] = 'Q'; }, "unknown type"},
      {"field past the record end", [](Bytes& b, auto&) { b[10] = 10; }, "runs past the record length"},
      {"record length too long", [](Bytes& b, auto&) { b[10] = 40; }, "does not match the fields"},
      {"memo field of odd width", [](Bytes& b, auto&) { b[64 + 16] = 6; b[10] = 11; }, "4 or 10"},
      {"memo fields without a memo file type", [](Bytes& b, auto&) { b[0] = 0x03; }, "no memo file"},
      {"unsupported version", [](Bytes& b, auto&) { b[0] = 0x8B; }, "unsupported table version"},
      {"missing memo file", [](Bytes&, const std::string& d) { std::filesystem::remove(d + "/t.fpt"); }, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dbf_test::TempDir dir;
    const std::string path = dir.file("t.dbf");
    makeGood(path);
    Bytes b = dbf_test::readAll(path);
    c.damage(b, std::filesystem::path(path).parent_path().string());
    dbf_test::writeAll(path, b);
    try {
      // A null result also lands on the failure below: damage has to throw, not just refuse to
      // open.
      Table::open(path, platform::OpenMode::Shared);
      ADD_FAILURE() << "opened";
    } catch (const xbase::Error& e) {
      // The table's path is expected even when the memo file is the one missing.
      EXPECT_EQ(e.file(), path);
      EXPECT_NE(e.description().find(c.fault), std::string::npos) << e.what();
    }
  }
}

TEST(OpenErrors, ShortTrailingBytesAfterAWholeCountAreIgnoredAsThePeerDoes) {
  // A half-written record after the counted ones (an append cut off before its
  // header rewrite) is not a record yet.
  dbf_test::TempDir dir;
  const std::string path = dir.file("t.dbf");
  makeGood(path);
  Bytes b = dbf_test::readAll(path);
  // The counted records end at 97 + 30 = 127. These bytes bring the file to 131, short of the 142
  // a third record needs.
  b.insert(b.end(), {' ', '1', '2'});
  dbf_test::writeAll(path, b);
  auto t = Table::open(path, platform::OpenMode::Shared);
  EXPECT_EQ(t->recordCount(), 2u);
}

TEST(OpenErrors, DamagedMemoPointersFailOnRead) {
  struct Case {
    const char* pointer;
    const char* fault;
  };
  const Case cases[] = {{"      9999", "beyond the end"}, {"16        ", "damaged"}, {"     1x   ", "damaged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    dbf_test::TempDir dir;
    const std::string path = dir.file("t.dbf");
    makeGood(path);
    Bytes b = dbf_test::readAll(path);
    // 97 + 5 skips the header, then the delete mark and four ID bytes of record 1. Exactly ten
    // bytes go in, without the string's closing zero.
    std::copy(c.pointer, c.pointer + 10, b.begin() + 97 + 5);
    dbf_test::writeAll(path, b);
    // Open and read stay outside the try: only readMemo may meet the bad pointer.
    auto t = Table::open(path, platform::OpenMode::Shared);
    std::vector<uint8_t> r(t->recordLength());
    t->read(1, r.data());
    try {
      t->readMemo(r.data(), 1);
      ADD_FAILURE() << "read";
    } catch (const xbase::Error& e) {
      EXPECT_NE(e.description().find(c.fault), std::string::npos) << e.what();
    }
  }
  // A memo whose length runs past the end of the memo file.
  dbf_test::TempDir dir;
  const std::string path = dir.file("t.dbf");
  makeGood(path);
  Bytes fpt = dbf_test::readAll(dir.file("t.fpt"));
  // The length is big-endian in bytes 4 to 7 of the block at 1024, so the 9 of "memo text" becomes
  // 0x1009 = 4105.
  fpt[1024 + 6] = 0x10;  // length 4096+
  dbf_test::writeAll(dir.file("t.fpt"), fpt);
  auto t = Table::open(path, platform::OpenMode::Shared);
  std::vector<uint8_t> r(t->recordLength());
  t->read(1, r.data());
  EXPECT_THROW(t->readMemo(r.data(), 1), xbase::Error);
}

}  // namespace

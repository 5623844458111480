// Every peer-written table, read with our engine and written in the dump
// format, equals the dump the peer's runtime produced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"
#include "xbase/dbf/dump.h"
#include "xbase/dbf/table.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> fixtureTables() {
  std::vector<fs::path> out;
  for (const char* dir : {"peer-cdx", "peer-cdx-hb", "peer-bank-small", "peer-bank-small/ini"})
    for (const auto& e : fs::directory_iterator(fs::path(FIXTURES_DIR) / dir))
      if (e.path().extension() == ".dbf") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FixtureDump, EveryPeerTableDumpsExactlyAsThePeerDid) {
  const auto tables = fixtureTables();
  ASSERT_GE(tables.size(), 37u) << "fixture folders incomplete";
  for (const auto& dbf : tables) {
    SCOPED_TRACE(dbf.string());
    platform::OpenStatus status;
    auto t = xbase::Table::open(dbf.string(), platform::OpenMode::SharedReadOnly, &status);
    ASSERT_NE(t, nullptr);
    fs::path expected = dbf;
    expected.replace_extension(".dump.txt");
    EXPECT_EQ(xbase::dumpText(*t), readText(expected));
  }
}

// Exclusive opens serve reads from the block cache: the same bytes must come out.
TEST(FixtureDump, ExclusiveOpenReadsTheSameRecords) {
  dbf_test::TempDir dir;
  const std::string src = std::string(FIXTURES_DIR) + "/peer-cdx/";
  const std::string dbf = dir.copy(src + "memo.dbf", "memo.dbf");
  dir.copy(src + "memo.fpt", "memo.fpt");
  const std::string big = dir.copy(src + "big.dbf", "big.dbf");
  for (const auto& [path, dump] : {std::pair{dbf, src + "memo.dump.txt"}, std::pair{big, src + "big.dump.txt"}}) {
    auto t = xbase::Table::open(path, platform::OpenMode::Exclusive);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(xbase::dumpText(*t), readText(dump));
  }
  // Untouched tables keep their bytes on close.
  EXPECT_EQ(dbf_test::readAll(big), dbf_test::readAll(src + "big.dbf"));
}

}  // namespace

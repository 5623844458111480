// Record I/O: the exclusive cache writes back everything, shared opens see
// each other's changes, pack and zap leave exact files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "temp_dir.h"
#include "xbase/dbf/table.h"

namespace {

using platform::OpenMode;
using xbase::Table;
using xbase::Value;

std::vector<xbase::FieldSpec> rowFields() { return {{"ID", 'N', 8, 0}, {"TEXT", 'C', 91, 0}}; }  // 100-byte records

std::vector<uint8_t> row(Table& t, int id) {
  std::vector<uint8_t> r(t.recordLength());
  t.blankRecord(r.data());
  t.putField(r.data(), 0, Value(id));
  t.putField(r.data(), 1, Value("row " + std::to_string(id)));
  return r;
}

int idOf(Table& t, uint32_t recno) {
  std::vector<uint8_t> r(t.recordLength());
  t.read(recno, r.data());
  return static_cast<int>(t.getField(r.data(), 0).number());
}

uint32_t storedCount(const std::string& path) {
  const auto b = dbf_test::readAll(path);
  return b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
}

TEST(ExclusiveTable, ManyAppendsAndRewritesReachTheFile) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("big.dbf");
  const int n = 60000;  // several times what the cache holds
  {
    auto t = Table::create(path, rowFields());
    for (int i = 1; i <= n; ++i) ASSERT_EQ(t->append(row(*t, i).data()), static_cast<uint32_t>(i));
    EXPECT_EQ(idOf(*t, 1), 1) << "an evicted block reads back";
    for (uint32_t recno : {7u, 30000u, 59999u}) t->write(recno, row(*t, -static_cast<int>(recno)).data());
    EXPECT_EQ(idOf(*t, 30000), -30000);
    EXPECT_THROW(t->read(n + 1, row(*t, 0).data()), xbase::Error);
  }  // closed by the destructor
  EXPECT_EQ(dbf_test::readAll(path).size(), 97u + 100u * n);
  EXPECT_EQ(storedCount(path), static_cast<uint32_t>(n));
  auto t = Table::open(path, OpenMode::Shared);
  ASSERT_EQ(t->recordCount(), static_cast<uint32_t>(n));
  for (uint32_t recno : {1u, 6u, 7u, 8u, 29999u, 30000u, 60000u}) {
    const int want = (recno == 7 || recno == 30000 || recno == 59999) ? -static_cast<int>(recno) : static_cast<int>(recno);
    EXPECT_EQ(idOf(*t, recno), want) << recno;
  }
}

// Random reads go through small pieces of the file, sequential runs and
// appends through large blocks, writes straight to the file or into a block:
// whatever the mix, every read returns the last write.
TEST(ExclusiveTable, RandomMixOfReadsWritesAndAppendsReadsBackTheLastWrite) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("mix.dbf");
  auto t = Table::create(path, rowFields());
  std::vector<int> model;
  for (int i = 1; i <= 20000; ++i) {
    t->append(row(*t, i).data());
    model.push_back(i);
  }
  t->close();
  t = Table::open(path, OpenMode::Exclusive);
  std::mt19937 rng(3);
  int next = 1000000;
  for (int step = 0; step < 40000; ++step) {
    const auto kind = rng() % 10;
    const auto recno = static_cast<uint32_t>(1 + rng() % model.size());
    if (kind < 4) {
      ASSERT_EQ(idOf(*t, recno), model[recno - 1]) << "step " << step;
    } else if (kind < 6) {
      // A short run forward from a random place.
      for (uint32_t r = recno; r < recno + 40 && r <= model.size(); ++r)
        ASSERT_EQ(idOf(*t, r), model[r - 1]) << "step " << step << " recno " << r;
    } else if (kind < 9) {
      t->write(recno, row(*t, next).data());
      model[recno - 1] = next++;
    } else {
      t->append(row(*t, next).data());
      model.push_back(next++);
    }
  }
  for (uint32_t r = 1; r <= model.size(); ++r) ASSERT_EQ(idOf(*t, r), model[r - 1]) << r;
  t->close();
  auto again = Table::open(path, OpenMode::Shared);
  for (uint32_t r = 1; r <= model.size(); r += 7) ASSERT_EQ(idOf(*again, r), model[r - 1]) << r;
}

TEST(ExclusiveTable, PackDropsDeletedRowsAndZapEmpties) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("p.dbf");
  auto t = Table::create(path, {{"ID", 'N', 4, 0}, {"NOTE", 'M', 10, 0}});
  for (int i = 1; i <= 10; ++i) {
    auto r = row(*t, i);
    if (i % 3 == 0) r[0] = '*';
    t->putField(r.data(), 1, Value("memo " + std::to_string(i)));
    t->append(r.data());
  }
  t->pack();
  ASSERT_EQ(t->recordCount(), 7u);
  std::vector<int> ids;
  for (uint32_t i = 1; i <= 7; ++i) ids.push_back(idOf(*t, i));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 5, 7, 8, 10}));
  std::vector<uint8_t> r(t->recordLength());
  t->read(7, r.data());
  EXPECT_EQ(t->readMemo(r.data(), 1), "memo 10");
  t->close();  // an exclusive open keeps every other reader out of the file
  EXPECT_EQ(dbf_test::readAll(path).size(), 97u + 7u * 15 + 1);
  EXPECT_EQ(storedCount(path), 7u);

  t = Table::open(path, OpenMode::Exclusive);
  t->zap();
  t->close();
  EXPECT_EQ(dbf_test::readAll(path).size(), 97u + 1);
  EXPECT_EQ(storedCount(path), 0u);
  EXPECT_EQ(dbf_test::readAll(dir.file("p.fpt")).size(), 1024u);
}

// Rows read at random and then marked deleted stay in the cache's small
// pieces until something needs the file: pack must see every mark, and so
// must a run of sequential reads over the same records.
TEST(ExclusiveTable, ScatteredDeleteMarksReachSequentialReadsAndPack) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("d.dbf");
  const int n = 30000;
  auto t = Table::create(path, rowFields());
  for (int i = 1; i <= n; ++i) t->append(row(*t, i).data());
  t->close();
  t = Table::open(path, OpenMode::Exclusive);
  std::vector<uint8_t> r(t->recordLength());
  int marked = 0;
  for (uint32_t recno = 5; recno <= static_cast<uint32_t>(n); recno += 97) {
    t->read(recno, r.data());
    r[0] = '*';
    t->write(recno, r.data());
    ++marked;
  }
  int seen = 0;
  for (uint32_t recno = 1; recno <= static_cast<uint32_t>(n); ++recno) {
    t->read(recno, r.data());
    seen += r[0] == '*';
  }
  EXPECT_EQ(seen, marked);
  t->pack();
  EXPECT_EQ(t->recordCount(), static_cast<uint32_t>(n - marked));
  EXPECT_EQ(idOf(*t, 5), 6);
}

// Readers that hide deleted rows step over the ones the table saw marked:
// a mark must be known from the last read or write of the row, never from
// an older one, and never in shared use.
TEST(ExclusiveTable, KnowsOnlyTheDeleteMarksItLastSaw) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("k.dbf");
  auto t = Table::create(path, rowFields());
  std::vector<uint8_t> r;
  for (int i = 1; i <= 300; ++i) {
    r = row(*t, i);
    if (i % 100 == 7) r[0] = '*';
    t->append(r.data());
  }
  auto known = [&] {
    std::vector<uint32_t> out;
    for (uint32_t recno = 1; recno <= 300; ++recno)
      if (t->knownDeleted(recno)) out.push_back(recno);
    return out;
  };
  EXPECT_EQ(known(), (std::vector<uint32_t>{7, 107, 207}));
  r = row(*t, 107);  // recalled
  t->write(107, r.data());
  t->read(250, r.data());
  r[0] = '*';
  t->write(250, r.data());
  EXPECT_EQ(known(), (std::vector<uint32_t>{7, 207, 250}));
  t->close();

  t = Table::open(path, OpenMode::Exclusive);
  EXPECT_TRUE(known().empty()) << "nothing read yet";
  for (uint32_t recno = 1; recno <= 300; ++recno) t->read(recno, r.data());
  EXPECT_EQ(known(), (std::vector<uint32_t>{7, 207, 250}));
  t->pack();  // renumbers every row
  EXPECT_TRUE(known().empty());
  t->close();

  t = Table::open(path, OpenMode::Shared);
  r = row(*t, 1);
  r[0] = '*';
  t->write(3, r.data());
  t->read(3, r.data());
  EXPECT_FALSE(t->knownDeleted(3)) << "another process may recall it";
}

TEST(ExclusiveTable, PackAndZapNeedExclusiveUse) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("s.dbf");
  Table::create(path, rowFields())->close();
  auto t = Table::open(path, OpenMode::Shared);
  EXPECT_THROW(t->pack(), xbase::Error);
  EXPECT_THROW(t->zap(), xbase::Error);
  auto ro = Table::open(path, OpenMode::SharedReadOnly);
  EXPECT_TRUE(ro->readOnly());
  EXPECT_THROW(ro->append(row(*ro, 1).data()), xbase::Error);
}

TEST(SharedTable, TwoOpensSeeEachOthersAppendsAndWrites) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("s.dbf");
  Table::create(path, rowFields())->close();
  auto a = Table::open(path, OpenMode::Shared);
  auto b = Table::open(path, OpenMode::Shared);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->append(row(*a, 11).data()), 1u);
  EXPECT_EQ(storedCount(path), 1u) << "the header is rewritten at each shared append";
  EXPECT_EQ(b->recordCount(), 1u);
  EXPECT_EQ(idOf(*b, 1), 11);
  EXPECT_EQ(b->append(row(*b, 22).data()), 2u);
  b->write(1, row(*b, 33).data());
  EXPECT_EQ(a->recordCount(), 2u);
  EXPECT_EQ(idOf(*a, 1), 33) << "no stale record in a shared open";
  EXPECT_EQ(idOf(*a, 2), 22);
  EXPECT_EQ(dbf_test::readAll(path).size(), 97u + 200u) << "the end-of-file byte was overwritten, none added";
}

TEST(SharedTable, ExclusiveOpenIsRefusedWhileShared) {
  dbf_test::TempDir dir;
  const std::string path = dir.file("s.dbf");
  Table::create(path, rowFields())->close();
  auto a = Table::open(path, OpenMode::Shared);
  platform::OpenStatus status = platform::OpenStatus::Ok;
  EXPECT_EQ(Table::open(path, OpenMode::Exclusive, &status), nullptr);
  EXPECT_EQ(status, platform::OpenStatus::SharingViolation);
  EXPECT_EQ(Table::open(dir.file("none.dbf"), OpenMode::Shared, &status), nullptr);
  EXPECT_EQ(status, platform::OpenStatus::NotFound);
}

}  // namespace

// The table-against-index check: every peer-written tag passes, and copies
// damaged in the table, in the index or in both fail with a reason that
// names the fault, never with a crash.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "cdx_test_support.h"
#include "common/file_copy.h"
#include "xbase/cdx/record_check.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"

using namespace xbase;
using namespace cdxtest;
namespace fs = std::filesystem;

namespace {

// The tests that damage files work on copies in a scratch folder, so these fixtures stay as they
// are.
const fs::path kFixtures(FIXTURES_DIR);

// Puts the file-level failure on the first line and each tag on a line of its own, so that one
// search covers both levels. The damage cases below rely on this wording: "DATE1 FAIL expressions:
// " is found only while the tag name, the word FAIL and the reason follow each other like this.
std::string verdictText(const CdxTableVerdict& v) {
  std::string s = fs::path(v.indexPath).filename().string();
  if (!v.failure.empty()) s += " FAIL " + v.failure;
  for (auto& t : v.tags) s += "\n  " + t.tag + (t.ok() ? " OK" : " FAIL " + t.failure);
  return s;
}

TEST(RecordCheck, EveryPeerTagPasses) {
  struct Bank {
    const char* dir;
    size_t tables, tags;
  };
  // The counts are pinned because a folder that yields no pairs would run the inner loop zero
  // times and otherwise pass.
  for (const Bank& bank : {Bank{"peer-bank-small", 29, 40}, Bank{"peer-cdx", 4, 13}, Bank{"peer-cdx-hb", 4, 13}}) {
    const auto pairs = cdxIndexedTables((kFixtures / bank.dir).string());
    EXPECT_EQ(pairs.size(), bank.tables) << bank.dir;
    size_t tags = 0;
    for (const auto& [table, index] : pairs) {
      const CdxTableVerdict v = cdxCheckTable(table, index);
      EXPECT_TRUE(v.ok()) << verdictText(v);
      tags += v.tags.size();
    }
    EXPECT_EQ(tags, bank.tags) << bank.dir;
  }
}

// The name of the file a found path leads to. A POSIX file system tells
// names apart by case, so there the path must carry the name as stored;
// Windows ignores case, so a path spelled in another case leads to the same
// file and names are compared without case.
std::string foundName(const std::string& path) {
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  std::string name = fs::path(path).filename().string();
#ifdef _WIN32
  // The cast to unsigned char matters where char is signed: std::tolower is undefined for a
  // negative value other than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return name;
}

TEST(RecordCheck, FindsTheIndexOfAFileInAnyCase) {
  ScratchDir tmp;
  // One byte of content is enough, as pairing goes by file names; none of these files is a valid
  // table or index.
  writeFile(tmp.path() / "Ledger.DBF", "x");
  writeFile(tmp.path() / "LEDGER.cdx", "x");
  writeFile(tmp.path() / "lonely.dbf", "x");
  fs::create_directories(tmp.path() / "ini");
  writeFile(tmp.path() / "ini" / "sub.dbf", "x");
  writeFile(tmp.path() / "ini" / "sub.cdx", "x");
  // The expected names go through foundName as well, so both sides are folded alike on Windows.
  const auto stored = [&](const char* name) { return foundName(tmp.file(name)); };

  const auto pairs = cdxIndexedTables(tmp.path().string());
  // Three tables exist, but lonely.dbf has no index and is left out. The assertion is fatal
  // because both pairs are accessed by position below, the one from the top folder first.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(foundName(pairs[0].second), stored("LEDGER.cdx"));
  EXPECT_EQ(foundName(pairs[1].first), stored("ini/sub.dbf"));
  // The lookup starts from either half of the pair, and a table without an index comes back with
  // an empty second path.
  EXPECT_EQ(foundName(cdxIndexedTableOf(tmp.file("LEDGER.cdx")).first), stored("Ledger.DBF"));
  EXPECT_EQ(foundName(cdxIndexedTableOf(tmp.file("Ledger.DBF")).second), stored("LEDGER.cdx"));
  EXPECT_TRUE(cdxIndexedTableOf(tmp.file("lonely.dbf")).second.empty());
}

// Copies of one peer table and its index, damaged in one way each.
class DamagedCopy : public ::testing::Test {
 protected:
  // Must run before the other helpers, which build their paths from the name kept here. An
  // extension that the table does not have is passed over.
  void copy(const char* table) {
    name_ = table;
    for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
      const fs::path from = kFixtures / "peer-cdx" / (std::string(table) + ext);
      if (fs::exists(from)) testing_support::copyWritable(from, tmp_.path() / from.filename());
    }
  }
  std::string dbf() const { return tmp_.file(name_ + ".dbf"); }
  std::string cdx() const { return tmp_.file(name_ + ".cdx"); }

  // Writes through the table alone with no index open, so the index keeps the entry for the old
  // value. The whole record is read first and written back, which leaves the other fields
  // unchanged.
  void editRecord(uint32_t recno, const char* field, const Value& v) {
    auto t = Table::open(dbf(), platform::OpenMode::Exclusive);
    std::vector<uint8_t> rec(t->recordLength());
    t->read(recno, rec.data());
    t->putField(rec.data(), t->fieldIndex(field), v);
    t->write(recno, rec.data());
    t->close();
  }
  // The counterpart of editRecord: changes the index and leaves the table alone. The tag must
  // exist, and its reference is good only during the call because the index is closed afterwards.
  // A fatal assertion inside the callback leaves just the callback; the test itself goes on.
  void withTag(const char* tag, const std::function<void(CdxTag&)>& f) {
    auto idx = CdxIndex::open(cdx(), optionsFor(kFixtures / "peer-cdx", name_));
    f(*idx->findTag(tag));
    idx->close();
  }
  // Tag name -> failure ("" when OK); the file-level failure under "*".
  std::map<std::string, std::string> check() {
    const CdxTableVerdict v = cdxCheckTable(dbf(), cdx());
    std::map<std::string, std::string> out;
    if (!v.failure.empty()) out["*"] = v.failure;
    for (auto& t : v.tags) out[t.tag] = t.failure;
    return out;
  }

  ScratchDir tmp_;
  std::string name_;
};

TEST_F(DamagedCopy, KeyChangedInTheTableOnly) {
  copy("mledger");
  editRecord(3, "SCHET", Value(std::string("ZZ")));
  auto r = check();
  EXPECT_EQ(r.count("*"), 0u);
  EXPECT_EQ(r["DATE"], "");
  EXPECT_EQ(r["ROWID"], "");
  EXPECT_NE(r["SCHET"].find("record 3 indexed under"), std::string::npos) << r["SCHET"];
  EXPECT_NE(r["SCHET"].find("its key is \"ZZ"), std::string::npos) << r["SCHET"];
  // DATE1 is expected to fail too, though only SCHET was edited: its entry for record 3 also
  // depends on that field.
  EXPECT_NE(r["DATE1"].find("record 3"), std::string::npos) << r["DATE1"];
}

TEST_F(DamagedCopy, KeyMissingAndStrayEntry) {
  copy("mledger");
  std::string key;
  withTag("DATE", [&](CdxTag& t) {
    CdxTagCursor c(t);
    ASSERT_TRUE(c.seek(""));  // the first key
    while (c.recno() != 10) ASSERT_TRUE(c.next());
    // Kept outside the callback because the expected message below quotes it.
    key = c.key();
    ASSERT_TRUE(t.remove(key, 10));
  });
  withTag("ROWID", [&](CdxTag& t) {
    CdxTagCursor c(t);
    ASSERT_TRUE(c.first());
    // A stray entry for a record beyond the table.
    ASSERT_TRUE(t.insert(c.key(), 999));
  });
  auto r = check();
  // Of 206 entries, removing one leaves 205 in DATE and adding one makes 207 in ROWID. SCHET was
  // not touched and must still pass.
  EXPECT_EQ(r["DATE"], "205 keys, expected 206; key \"" + key.substr(0, 8) + "\" of record 10 missing");
  EXPECT_NE(r["ROWID"].find("207 keys, expected 206"), std::string::npos) << r["ROWID"];
  EXPECT_NE(r["ROWID"].find("points at record 999 of 206"), std::string::npos) << r["ROWID"];
  EXPECT_EQ(r["SCHET"], "");
}

TEST_F(DamagedCopy, ForConditionFlippedInTheTableOnly) {
  copy("plan_sch");
  // Find a row with a date: it is in CODE_UPD, and clearing the date
  // must make its entry stray.
  auto t = Table::open(dbf(), platform::OpenMode::SharedReadOnly);
  std::vector<uint8_t> rec(t->recordLength());
  uint32_t dated = 0, undated = 0;
  // Record numbers start at 1, so 0 means not found yet. Each row overwrites the number of its
  // kind until both are known: with rows 1 to 3 dated and row 4 undated, the loop ends with 3 and
  // 4.
  for (uint32_t r = 1; r <= t->recordCount() && (!dated || !undated); ++r) {
    t->read(r, rec.data());
    (t->getField(rec.data(), t->fieldIndex("LAST_UPD")).empty() ? undated : dated) = r;
  }
  t->close();
  ASSERT_TRUE(dated && undated);
  editRecord(dated, "LAST_UPD", Value(Date{}));
  auto r = check();
  EXPECT_EQ(r["CODE"], "");
  EXPECT_EQ(r["CODE_UPD"], "24 keys, expected 23; record " + std::to_string(dated) +
                               " indexed though the FOR condition excludes it");
  // The first row gets a date again, so what remains is the other row, which now meets the
  // condition but has no entry.
  editRecord(dated, "LAST_UPD", Value(makeDate(2024, 5, 1)));
  editRecord(undated, "LAST_UPD", Value(makeDate(2024, 5, 1)));
  r = check();
  EXPECT_EQ(r["CODE"], "");
  EXPECT_NE(r["CODE_UPD"].find("of record " + std::to_string(undated) + " missing"), std::string::npos)
      << r["CODE_UPD"];
}

TEST_F(DamagedCopy, UniqueTagHoldsEachValueOnceOnAnyOfItsRecords) {
  copy("memo");
  std::string key;
  uint32_t holder = 0;
  withTag("UNAME", [&](CdxTag& t) {
    CdxTagCursor c(t);
    ASSERT_TRUE(c.first());
    key = c.key();
    holder = c.recno();
  });
  // Another record with the same name.
  uint32_t twin = 0;
  {
    auto t = Table::open(dbf(), platform::OpenMode::SharedReadOnly);
    std::vector<uint8_t> rec(t->recordLength());
    // Starts after the holder, so the twin is a later record with the same value.
    for (uint32_t r = holder + 1; r <= t->recordCount() && !twin; ++r) {
      t->read(r, rec.data());
      if (t->getField(rec.data(), t->fieldIndex("NAME")).text() == key) twin = r;
    }
  }
  ASSERT_NE(twin, 0u);

  withTag("UNAME", [&](CdxTag& t) { ASSERT_TRUE(t.remove(key, holder)); });
  // The twin still carries the value in the table, so 13 distinct values are expected while the
  // index holds 12.
  EXPECT_EQ(check()["UNAME"],
            "12 keys, expected 13; key \"" + trim(key) + "\" of record " + std::to_string(holder) + " missing");
  // The value held by a later record with it is as good.
  withTag("UNAME", [&](CdxTag& t) { ASSERT_TRUE(t.insert(key, twin)); });
  EXPECT_EQ(check()["UNAME"], "");
}

TEST_F(DamagedCopy, DamagedFilesGiveAFailureNotACrash) {
  struct Case {
    const char* name;
    const char* file;  // which copy to damage
    std::function<void(std::string&)> damage;
    const char* expect;  // in the file-level failure or in some tag's
  };
  // In the last case 1691 bytes go: ten records of 169 bytes and one byte more, which leaves an
  // eleventh incomplete. So 206 - 11 = 195 whole records remain.
  const Case cases[] = {
      {"index truncated to its header", ".cdx", [](std::string& b) { b.resize(512); }, "mledger.cdx"},
      {"index empty", ".cdx", [](std::string& b) { b.clear(); }, "mledger.cdx"},
      {"tag expressions overwritten", ".cdx", [](std::string& b) { std::fill(b.begin() + 0x1400, b.begin() + 0x1600, '\xFF'); }, "DATE1 FAIL expressions: "},
      {"table header cut", ".dbf", [](std::string& b) { b.resize(20); }, "table: "},
      {"table records cut", ".dbf", [](std::string& b) { b.resize(b.size() - 169 * 10 - 1); }, "table: header says 206 records but the file holds only 195"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    copy("mledger");
    const std::string path = tmp_.file(std::string("mledger") + c.file);
    std::string bytes = readFile(path);
    c.damage(bytes);
    writeFile(path, bytes);
    const CdxTableVerdict v = cdxCheckTable(dbf(), cdx());
    EXPECT_FALSE(v.ok());
    const std::string text = verdictText(v);
    EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    // Both copies are removed so that the next case starts from fresh files and its damage stands
    // alone.
    for (const char* ext : {".dbf", ".cdx"}) fs::remove(tmp_.file(std::string("mledger") + ext));
  }
}

TEST_F(DamagedCopy, RandomByteDamageNeverEscapes) {
  copy("mledger");
  const std::string original = readFile(cdx());
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 150; ++round) {
    // Each round starts from the original bytes, so damage does not add up: at most eight bytes
    // differ.
    std::string bytes = original;
    for (int i = 0; i < 8; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    writeFile(cdx(), bytes);
    // The verdict is not examined, since a random byte may equal the one it replaces; the test
    // asks only that no exception gets out.
    EXPECT_NO_THROW(cdxCheckTable(dbf(), cdx())) << "round " << round;
  }
}

}  // namespace

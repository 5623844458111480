// The table-against-index check in its two parts: the structure (what the
// peer needs to open and walk the files) passes for a table and index that
// only lack keys, the keys fail for them, and each fault is reported under
// the part it belongs to.
#include <gtest/gtest.h>

#include <functional>

#include "cdx_test_support.h"
#include "common/file_copy.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/record_check.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/dbf/table.h"

using namespace xbase;
using namespace cdxtest;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures(FIXTURES_DIR);
const std::vector<std::string> kMledgerTags{"DATE", "DATE1", "ROWID", "SCHET"};

// A writable copy of the peer's mledger: 206 records, tags SCHET, DATE,
// DATE1 and ROWID, none unique, none with a FOR condition.
struct Copy {
  ScratchDir dir;
  Copy() {
    for (const char* ext : {".dbf", ".cdx"})
      testing_support::copyWritable(kFixtures / "peer-cdx" / (std::string("mledger") + ext),
                                    dir.path() / (std::string("mledger") + ext));
  }
  std::string dbf() const { return dir.file("mledger.dbf"); }
  std::string cdx() const { return dir.file("mledger.cdx"); }

  void editBytes(const std::string& path, const std::function<void(std::string&)>& f) const {
    std::string bytes = readFile(path);
    f(bytes);
    writeFile(path, bytes);
  }
  void withIndex(const std::function<void(CdxIndex&)>& f) const {
    auto idx = CdxIndex::open(cdx(), optionsFor(kFixtures / "peer-cdx", "mledger"));
    f(*idx);
    idx->close();
  }
};

uint32_t le(const std::string& b, size_t off, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[off + static_cast<size_t>(i)]);
  return v;
}

// Copies of record 1 written after the counted records, the header's count
// left as it was, as a writer leaves the file between the two steps of an
// append; `tail` follows them.
void appendUncounted(const Copy& c, int records, const std::string& tail) {
  c.editBytes(c.dbf(), [&](std::string& b) {
    const size_t header = le(b, 8, 2), length = le(b, 10, 2);
    b.resize(header + le(b, 4, 4) * length);
    const std::string first = b.substr(header, length);
    for (int i = 0; i < records; ++i) b += first;
    b += tail;
  });
}

// A record appended and counted whose keys were never added.
void appendCounted(const Copy& c) {
  auto t = Table::open(c.dbf(), platform::OpenMode::Exclusive);
  std::vector<uint8_t> rec(t->recordLength());
  t->read(1, rec.data());
  t->append(rec.data());
  t->close();
}

// The first leaf of the DATE tag, in key order.
uint32_t firstDateLeaf(const Copy& c) {
  std::vector<uint32_t> interior, leaves;
  c.withIndex([&](CdxIndex& idx) { idx.tagPages(*idx.findTag("DATE"), interior, leaves); });
  return leaves.at(0);
}

std::string linesOf(const CdxTableVerdict& v) {
  std::string s;
  for (const std::string& line : cdxVerdictLines(v, "mledger.cdx")) s += line + "\n";
  return s;
}

TEST(CheckScope, EachFaultFailsThePartItBelongsTo) {
  struct Case {
    const char* name;
    std::function<void(const Copy&)> change;
    std::vector<std::string> expectedTags;
    bool requireTags;
    const char* structure;  // in the lines of the structure alone; "" when it passes
    const char* keys;       // in the lines of the keys alone; "" when they pass
  };
  const Case cases[] = {
      {"untouched", [](const Copy&) {}, kMledgerTags, true, "", ""},
      {"records appended, not yet counted, then an end-of-file byte",
       [](const Copy& c) { appendUncounted(c, 2, "\x1A"); }, kMledgerTags, true, "",
       "DATE FAIL keys: 206 keys, expected 208; key \"20240909\" of record 207 missing"},
      {"record appended and counted, its keys not yet added", appendCounted, kMledgerTags, true, "",
       "SCHET FAIL keys: 206 keys, expected 207"},
      {"the start of a record after the counted ones",
       [](const Copy& c) { appendUncounted(c, 0, std::string(40, ' ')); }, kMledgerTags, true, "", ""},
      {"header counts more records than the file holds",
       [](const Copy& c) { c.editBytes(c.dbf(), [](std::string& b) { b[4] = static_cast<char>(206 + 5); }); },
       kMledgerTags, true, "mledger.cdx FAIL structure: table: header says 211 records but the file holds only 206",
       "mledger.cdx FAIL structure: table: header says 211 records"},
      {"record length in the header wrong",
       [](const Copy& c) { c.editBytes(c.dbf(), [](std::string& b) { ++b[10]; }); }, kMledgerTags, true,
       "mledger.cdx FAIL structure: table: record length", "mledger.cdx FAIL structure: table: record length"},
      {"a field a key reads renamed in the table",
       [](const Copy& c) { c.editBytes(c.dbf(), [](std::string& b) { b[0x80 + 5] = 'X'; }); }, kMledgerTags, true,
       "DATE1 FAIL structure: expressions: ", "DATE1 FAIL structure: expressions: "},
      {"index without tags, some required",
       [](const Copy& c) {
         c.withIndex([](CdxIndex& idx) {
           for (const std::string& t : kMledgerTags) idx.dropTag(t);
         });
       },
       {}, true, "mledger.cdx FAIL structure: the index holds no tags", ""},
      {"index without tags, its tags expected",
       [](const Copy& c) {
         c.withIndex([](CdxIndex& idx) {
           for (const std::string& t : kMledgerTags) idx.dropTag(t);
         });
       },
       kMledgerTags, false, "mledger.cdx FAIL structure: the index holds no tags\nmledger.cdx DATE FAIL structure: not in the tag directory", ""},
      {"an expected tag missing", [](const Copy& c) { c.withIndex([](CdxIndex& idx) { idx.dropTag("SCHET"); }); },
       {"date", "SCHET"}, true, "SCHET FAIL structure: not in the tag directory", ""},
      {"leaf with a wrong free count",
       [](const Copy& c) {
         const uint32_t leaf = firstDateLeaf(c);
         c.editBytes(c.cdx(), [&](std::string& b) { b[leaf + 12] ^= 1; });
       },
       kMledgerTags, true, "DATE FAIL structure: page ", "DATE FAIL structure: page "},
      {"leaf overwritten",
       [](const Copy& c) {
         const uint32_t leaf = firstDateLeaf(c);
         c.editBytes(c.cdx(), [&](std::string& b) { b.replace(leaf, kCdxPageSize, kCdxPageSize, '\xFF'); });
       },
       kMledgerTags, true, "DATE FAIL structure: ", "DATE FAIL structure: "},
      {"a key for a record beyond the table",
       [](const Copy& c) {
         c.withIndex([](CdxIndex& idx) {
           CdxTag& tag = *idx.findTag("ROWID");
           CdxTagCursor cursor(tag);
           ASSERT_TRUE(cursor.first());
           ASSERT_TRUE(tag.insert(cursor.key(), 999));
         });
       },
       kMledgerTags, true, "", "ROWID FAIL keys: 207 keys, expected 206; key \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy;
    c.change(copy);
    CdxCheckOptions options{CdxCheckScope::Structure, c.expectedTags, c.requireTags};
    const CdxTableVerdict structure = cdxCheckTable(copy.dbf(), copy.cdx(), options);
    options.scope = CdxCheckScope::Keys;
    const CdxTableVerdict keys = cdxCheckTable(copy.dbf(), copy.cdx(), options);
    options.scope = CdxCheckScope::All;
    const CdxTableVerdict all = cdxCheckTable(copy.dbf(), copy.cdx(), options);

    const std::string expectStructure = c.structure, expectKeys = c.keys;
    EXPECT_EQ(structure.ok(), expectStructure.empty()) << linesOf(structure);
    EXPECT_NE(linesOf(structure).find(expectStructure), std::string::npos) << linesOf(structure);
    EXPECT_EQ(linesOf(structure).find("FAIL keys"), std::string::npos) << linesOf(structure);
    EXPECT_EQ(keys.ok(), expectKeys.empty()) << linesOf(keys);
    EXPECT_NE(linesOf(keys).find(expectKeys), std::string::npos) << linesOf(keys);

    // Both parts: the structure's fault when there is one (the keys of a
    // damaged tag are not compared), otherwise the keys'.
    EXPECT_EQ(all.sound(CdxCheckPart::Structure), expectStructure.empty()) << linesOf(all);
    EXPECT_EQ(all.ok(), expectStructure.empty() && expectKeys.empty()) << linesOf(all);
    EXPECT_NE(linesOf(all).find(expectStructure.empty() ? expectKeys : expectStructure), std::string::npos)
        << linesOf(all);
  }
}

TEST(CheckScope, TheStructureReadsNoRecord) {
  // Every record overwritten with bytes no key expression can make sense
  // of: the structure does not look, the keys do.
  Copy copy;
  copy.editBytes(copy.dbf(), [](std::string& b) {
    const size_t header = le(b, 8, 2);
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(header), b.end(), '\xFF');
  });
  const CdxTableVerdict structure = cdxCheckTable(copy.dbf(), copy.cdx(), {.scope = CdxCheckScope::Structure});
  EXPECT_TRUE(structure.ok()) << linesOf(structure);
  const CdxTableVerdict keys = cdxCheckTable(copy.dbf(), copy.cdx(), {.scope = CdxCheckScope::Keys});
  EXPECT_FALSE(keys.sound(CdxCheckPart::Keys)) << linesOf(keys);
  EXPECT_TRUE(keys.sound(CdxCheckPart::Structure)) << linesOf(keys);
}

}  // namespace

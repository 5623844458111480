// Damaged index files end in an xbase::Error naming the file, never in a
// crash, an endless loop or silently wrong keys.
#include <gtest/gtest.h>

#include <functional>

#include "cdx_test_support.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/error.h"

using namespace xbase;
using namespace cdxtest;

namespace {

// big.cdx: directory leaf at 0x400, tag header at 0x600, a three-level tree
// whose root is 0x4800 and whose first interior page is 0xE00 (first leaf 0xA00).
void put32(std::string& b, size_t off, uint32_t v) { putLe32(reinterpret_cast<uint8_t*>(&b[off]), v); }
// Child pointers in interior pages are stored high byte first, unlike the header fields and the
// leaf sibling links, which go through put32. Neither helper checks bounds, so the offset must lie
// inside the image.
void put32be(std::string& b, size_t off, uint32_t v) { putBe32(reinterpret_cast<uint8_t*>(&b[off]), v); }

// The function edits an in-memory image of the file and may also change its length.
struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
};

// Runs reading, counting, seeking and changing over the first tag, so that a damaged page is met
// by whichever operation reaches it. Results are ignored: the caller only cares whether an Error
// is thrown, and judges quiet damage with the index check.
void useEverything(const std::string& path) {
  auto idx = CdxIndex::open(path, {});
  CdxTag& tag = idx->tag(0);
  CdxTagCursor c(tag);
  // The body is empty because the steps themselves are the test; a cycle in the pages has to end
  // in an Error or this would never finish.
  for (bool ok = c.first(); ok; ok = c.next()) {
  }
  for (bool ok = c.last(); ok; ok = c.prev()) {
  }
  tag.keyCount();
  c.seek("zzz", true);
  // Adds an entry and takes the same one out again, to drive the write paths without meaning to
  // change the set of keys. The key is padded to 10, the key length of this tag.
  tag.insert(cdxCharacterKey("NEW", 10), 1);
  tag.remove(cdxCharacterKey("NEW", 10), 1);
  idx->close();
}

TEST(DamagedFile, EveryDamageIsReportedWithTheFileName) {
  const std::string original = readFile(std::filesystem::path(FIXTURES_DIR) / "peer-cdx" / "big.cdx");
  // In an interior page the first child pointer follows 12 bytes of page head, the 10-byte key and
  // a 4-byte record number, hence + 12 + 10 + 4. The sibling case makes 0xA00 and 0xC00 point at
  // each other in both directions, so the two links agree and comparing neighbours alone would not
  // reveal the loop.
  const Damage cases[] = {
      {"only the header", [](std::string& b) { b.resize(1024); }},
      {"empty file", [](std::string& b) { b.clear(); }},
      {"truncated tree", [](std::string& b) { b.resize(b.size() / 2); }},
      {"directory root not a page", [](std::string& b) { put32(b, 0, 0x401); }},
      {"directory root beyond the end", [](std::string& b) { put32(b, 0, 0x100000); }},
      {"tag header offset not a page", [](std::string& b) { b[0x400 + 24] = 0x07; }},
      {"tag root zero", [](std::string& b) { put32(b, 0x600, 0); }},
      {"tag root beyond the end", [](std::string& b) { put32(b, 0x600, 0x7FFFFE00); }},
      {"zero key length", [](std::string& b) { b[0x600 + 12] = 0; b[0x600 + 13] = 0; }},
      {"key length above 240", [](std::string& b) { b[0x600 + 12] = static_cast<char>(241); }},
      {"interior page loops to the root", [](std::string& b) { put32be(b, 0x4800 + 12 + 10 + 4, 0x4800); }},
      {"child pointer into the header", [](std::string& b) { put32be(b, 0xE00 + 12 + 10 + 4, 0x200); }},
      {"leaf sibling loops", [](std::string& b) { put32(b, 0xC00 + 8, 0xA00); put32(b, 0xA00 + 4, 0xC00); }},
      {"unknown node type", [](std::string& b) { b[0xE00] = 9; }},
      {"leaf bit widths inconsistent", [](std::string& b) { b[0xA00 + 20] = 3; }},
      {"leaf key count too large", [](std::string& b) { b[0xA00 + 2] = static_cast<char>(0xFF); }},
      {"interior key count too large", [](std::string& b) { b[0x4800 + 2] = 100; }},
      {"free list loops", [](std::string& b) { put32(b, 4, 0x9E00); put32(b, 0x9E00, 0x9E00); }},
      {"free list points outside", [](std::string& b) { put32(b, 4, 0x7FFF0000); }},
  };
  ScratchDir tmp;
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // A fresh copy for each case, so damages do not add up.
    std::string bytes = original;
    d.apply(bytes);
    const std::string path = tmp.file("big.cdx");
    writeFile(path, bytes);
    try {
      // An Error here skips the check below, since the damage has then been reported already.
      useEverything(path);
      // Damage that stays invisible to navigation must show in the check.
      auto idx = CdxIndex::open(path, {});
      // The check may itself throw an Error, which the handler accepts as a report as well.
      EXPECT_FALSE(cdxCheckIndex(*idx).empty()) << "damage went unnoticed";
    } catch (const Error& e) {
      // Other exception types are not caught, so they fail the test.
      EXPECT_EQ(e.file(), path);
    }
  }
}

// The opposite side of the test above: here opening and checking must not throw, and the damage
// has to come back as a problem text.
TEST(DamagedFile, CheckReportsWhatNavigationTolerates) {
  const std::string original = readFile(std::filesystem::path(FIXTURES_DIR) / "peer-cdx" / "big.cdx");
  ScratchDir tmp;
  // The expected text is a fragment of the first problem reported. Flipping a bit with ^= 1
  // changes the byte whatever it held.
  struct Case {
    const char* name;
    std::function<void(std::string&)> apply;
    const char* expected;
  } cases[] = {
      {"wrong leaf free count", [](std::string& b) { b[0xA00 + 12] ^= 1; }, "free-bytes"},
      {"interior key not its child's last", [](std::string& b) { b[0xE00 + 12] ^= 1; }, "differs from the last entry"},
      {"broken left link", [](std::string& b) { put32(b, 0x1000 + 4, 0xFFFFFFFF); }, "left sibling"},
      {"root bit on an inner page", [](std::string& b) { b[0xE00] = 1; }, "root bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    c.apply(bytes);
    const std::string path = tmp.file("big.cdx");
    writeFile(path, bytes);
    auto idx = CdxIndex::open(path, {});
    const auto problems = cdxCheckIndex(*idx);
    // Must stop the test when the list is empty, because front() below needs an element.
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems.front().find(c.expected), std::string::npos) << problems.front();
  }
  // The untouched file is sound.
  writeFile(tmp.file("big.cdx"), original);
  // The control: it shows that the problems above came from the damage and not from the fixture.
  auto idx = CdxIndex::open(tmp.file("big.cdx"), {});
  EXPECT_TRUE(cdxCheckIndex(*idx).empty());
}

}  // namespace

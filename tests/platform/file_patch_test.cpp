// Patch files: what a diverted file changed, written, read back whole or
// refused, and put on a copy of the original file gives the diverted view.
#include <gtest/gtest.h>

#include <functional>

#include "common/temp_dir.h"
#include "platform/file.h"
#include "platform/file_patch.h"

namespace {

using platform::File;
using platform::OpenMode;
using testing_support::TempDir;

// The block size the cases are laid out in: whole multiples put a change on a block edge, other
// offsets put it inside a block or across an edge.
constexpr uint64_t kBlock = 512;

// The letters repeat after 26 bytes, as the step 7 shares no factor with 26. Since 512 is not a
// multiple of 26, neighbouring blocks differ, and a block put back one place off shows up. Seed 3
// starts with 'D', then 'K'.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (seed + i * 7) % 26);
  return s;
}

std::string contents(const File& f) {
  std::string s(static_cast<size_t>(f.size()), '\0');
  // Cut to the count really read, so a short read shows as a shorter string instead of passing as
  // trailing zeros.
  s.resize(f.readAt(0, s.data(), s.size()));
  return s;
}

// Puts a patch on a file as a plain writer would: the ranges, read in small
// pieces, then the size.
void apply(const platform::Patch& p, File& f) {
  for (size_t i = 0; i < p.ranges.size(); ++i) {
    for (uint64_t within = 0; within < p.ranges[i].length;) {
      char piece[300];
      // A range of 512 bytes goes over as 300 and then 212, so readRange is also asked for bytes
      // that start inside a range.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, p.ranges[i].length - within));
      p.readRange(i, within, piece, n);
      f.writeAt(p.ranges[i].offset + within, piece, n);
      within += n;
    }
  }
  // Needed after the ranges too: writing bytes can never shorten the target, as a cut from 5220 to
  // 2065 bytes requires.
  f.truncate(p.targetSize);
}

struct Case {
  const char* name;
  std::function<void(File&)> change;
};

TEST(FilePatch, PutOnTheOriginalItGivesTheDivertedView) {
  // 5220 bytes: ten full blocks and 100 bytes of an eleventh, so the old end lies inside a block.
  const std::string original = pattern(10 * kBlock + 100, 3);
  const Case cases[] = {
      {"unchanged", [](File&) {}},
      {"a few bytes in two blocks",
       [](File& f) {
         f.writeAt(700, "xyz", 3);
         // Starts at 2046 and covers six bytes, to 2051, so it crosses the block edge at 2048.
         f.writeAt(3 * kBlock + 510, "across", 6);
       }},
      {"grown past its end", [](File& f) { f.writeAt(12 * kBlock + 5, "tail", 4); }},
      {"cut short", [](File& f) { f.truncate(4 * kBlock + 17); }},
      {"cut to a block and written below",
       [](File& f) {
         f.truncate(6 * kBlock);
         f.writeAt(0, "head", 4);
       }},
      {"cut, then grown again below its old end",
       [](File& f) {
         f.truncate(700);
         // The view now ends at 3080, still below the old end at 5220. The copy has its original
         // letters between 700 and 3075, so the patch must account for that gap as well as for the
         // five new bytes.
         f.writeAt(6 * kBlock + 3, "again", 5);
       }},
      {"cut at a block, then grown again past its old end",
       [](File& f) {
         f.truncate(2 * kBlock);
         // 5632 lies past the old end at 5220, so the gap that starts at 1024 spans both bytes the
         // original had and bytes it never had.
         f.writeAt(11 * kBlock, "beyond", 6);
       }},
      {"emptied, then grown again", [](File& f) {
         f.truncate(0);
         f.writeAt(3 * kBlock, "x", 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("t.dbf", original);
    const std::string copy = dir.write("copy.dbf", original);
    auto f = File::open(path, OpenMode::Shared).file;
    ASSERT_TRUE(f);
    // Must come before the change: a write made earlier would land in t.dbf itself, and the check
    // that it stays as it was would fail.
    f->divertWrites(File::open(dir.file("~rb_t.dbf"), OpenMode::Create).file);
    c.change(*f);
    const std::string patchPath = dir.file(platform::patchNameFor("t.dbf"));
    const platform::PatchStats stats = platform::writePatch(*f, patchPath);

    const auto patch = platform::readPatch(patchPath);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->targetSize, f->size());
    EXPECT_EQ(patch->originalSize, original.size());
    // The writer's own counts are held against what the reader finds, here the ranges and below
    // the sum of their lengths.
    EXPECT_EQ(patch->ranges.size(), stats.ranges);
    uint64_t bytes = 0;
    for (const auto& r : patch->ranges) bytes += r.length;
    EXPECT_EQ(bytes, stats.bytes);
    EXPECT_EQ(dir.read("t.dbf"), original) << "the file itself stays as it was";

    auto target = File::open(copy, OpenMode::Shared).file;
    apply(*patch, *target);
    EXPECT_EQ(contents(*target), contents(*f));
    // Ranges hold plain bytes for fixed offsets, not differences, so putting them on again ends in
    // the same contents.
    apply(*patch, *target);
    EXPECT_EQ(contents(*target), contents(*f)) << "a second time changes nothing";
  }
}

// Diverting alone must not count as a change: nothing is written after it, so the patch records
// the size of 1536 bytes and no data.
TEST(FilePatch, AnUnchangedFileGetsASmallPatchWithoutRanges) {
  TempDir dir;
  const std::string path = dir.write("t.cdx", pattern(3 * kBlock, 1));
  auto f = File::open(path, OpenMode::Shared).file;
  f->divertWrites(File::open(dir.file("~rb_t.cdx"), OpenMode::Create).file);
  const auto stats = platform::writePatch(*f, dir.file("t.patch"));
  EXPECT_EQ(stats.bytes, 0u);
  EXPECT_EQ(stats.ranges, 0u);
  const auto patch = platform::readPatch(dir.file("t.patch"));
  ASSERT_TRUE(patch);
  EXPECT_TRUE(patch->ranges.empty());
  EXPECT_EQ(patch->targetSize, 3 * kBlock);
}

TEST(FilePatch, AMissingCutOrDamagedPatchIsRefused) {
  TempDir dir;
  const std::string path = dir.write("t.dbf", pattern(4 * kBlock, 5));
  auto f = File::open(path, OpenMode::Shared).file;
  f->divertWrites(File::open(dir.file("~rb_t.dbf"), OpenMode::Create).file);
  f->writeAt(kBlock + 10, "changed", 7);
  f->writeAt(5 * kBlock, "grown", 5);
  platform::writePatch(*f, dir.file("good.patch"));
  const std::string good = dir.read("good.patch");
  // The whole patch has to read back first, or the refusals below would prove nothing.
  ASSERT_TRUE(platform::readPatch(dir.file("good.patch")));

  EXPECT_FALSE(platform::readPatch(dir.file("missing.patch")));
  // The cuts run from an empty file to one that lacks its last byte. The last pass leaves
  // cut.patch one byte short, and the Framing check below reads that same file.
  for (size_t cut : {size_t{0}, size_t{7}, size_t{40}, good.size() / 2, good.size() - 1}) {
    dir.write("cut.patch", good.substr(0, cut));
    EXPECT_FALSE(platform::readPatch(dir.file("cut.patch"))) << "cut to " << cut;
  }
  dir.write("longer.patch", good + "x");
  EXPECT_FALSE(platform::readPatch(dir.file("longer.patch")));
  // Read by its frame alone, a patch cut short or grown is still refused.
  for (const char* name : {"cut.patch", "longer.patch"})
    EXPECT_FALSE(platform::readPatch(dir.file(name), platform::PatchCheck::Framing)) << name;
  // The lighter check must still accept a whole patch and find as many ranges as the default one.
  const auto framed = platform::readPatch(dir.file("good.patch"), platform::PatchCheck::Framing);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->ranges.size(), platform::readPatch(dir.file("good.patch"))->ranges.size());
  for (size_t at : {size_t{3}, size_t{9}, size_t{33}, size_t{60}, good.size() / 2, good.size() - 2}) {
    std::string damaged = good;
    // Flipping one bit always changes the byte but keeps the length, so size alone cannot give the
    // damage away. These patches are read with the default check, not with Framing.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    dir.write("damaged.patch", damaged);
    EXPECT_FALSE(platform::readPatch(dir.file("damaged.patch"))) << "byte " << at;
  }
}

// A fill patch carries the file's old bytes and the checksums of the new
// ones; giving up a stretch of the shadow once its bytes are in place
// elsewhere never touches the file itself.
TEST(FilePatch, AFillPatchKeepsTheOldBytesAndADiscardLeavesTheFileAlone) {
  TempDir dir;
  const std::string old = pattern(3 * kBlock, 2);
  const std::string path = dir.write("t.dbf", old);
  // A read-only open would make writeAt throw; the write below goes through because it is diverted
  // to the shadow first.
  auto f = File::open(path, OpenMode::SharedReadOnly).file;
  f->divertWrites(File::open(dir.file("~rb_t.dbf"), OpenMode::Create).file);
  const std::string grown = pattern(5000, 9);
  f->writeAt(0, grown.data(), grown.size());
  platform::writeFillPatch(*f, dir.file("t.patch"), {old.size(), std::nullopt});

  const auto patch = platform::readPatch(dir.file("t.patch"));
  ASSERT_TRUE(patch);
  EXPECT_TRUE(patch->fill);
  EXPECT_EQ(patch->targetSize, grown.size());
  // One range of 1536 bytes, the whole old file, although the target size is 5000: the bytes past
  // the old end have no old contents to keep.
  ASSERT_EQ(patch->ranges.size(), 1u);
  std::string kept(old.size(), '\0');
  patch->readRange(0, 0, kept.data(), kept.size());
  EXPECT_EQ(kept, old);
  // The checksums cover the new contents, so the pieces are cut from all 5000 bytes and not from
  // the 1536 kept ones. There is one sum for each piece, in the same order.
  const auto pieces = platform::patchPieces({0, grown.size()});
  ASSERT_EQ(patch->newSums.size(), pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k)
    EXPECT_EQ(patch->newSums[k], platform::pieceChecksum(pieces[k].offset,
                                                         reinterpret_cast<const uint8_t*>(grown.data()) + pieces[k].offset,
                                                         static_cast<size_t>(pieces[k].length), false));

  f->discardDiverted(0, 4096);
  EXPECT_EQ(dir.read("t.dbf"), old);
  // The remaining 904 bytes lie wholly past the old end at 1536, so the file itself could not
  // supply them; a right answer has to come from the shadow.
  std::string tail(grown.size() - 4096, '\0');
  ASSERT_EQ(f->readAt(4096, tail.data(), tail.size()), tail.size());
  EXPECT_EQ(tail, grown.substr(4096)) << "what was not given up reads as written";
}

// The prefix goes on the file name, after the last separator, and the suffix follows the old
// extension. Both kinds of slash are recognised, and a bare name stays without a directory.
TEST(FilePatch, NamesLieBesideTheFile) {
  EXPECT_EQ(platform::patchNameFor("mledger.dbf"), "~rb_mledger.dbf.patch");
  EXPECT_EQ(platform::patchNameFor("/bank/mledger.cdx"), "/bank/~rb_mledger.cdx.patch");
  EXPECT_EQ(platform::patchNameFor("C:\\bank\\sledger.dbf"), "C:\\bank\\~rb_sledger.dbf.patch");
}

}  // namespace

// Byte-exactness against the peer: every page it wrote encodes back to the
// same 512 bytes, and tags built here over the same keys give the very file
// the peer's bulk build gave.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "cdx_test_support.h"
#include "xbase/cdx/bulk_builder.h"

using namespace xbase;
using namespace cdxtest;

namespace {

const std::filesystem::path kPeer = std::filesystem::path(FIXTURES_DIR) / "peer-cdx";

// Walks one tree from its root, a level at a time: interior pages put their children in `next`,
// leaves add nothing, so the loop ends after the leaf level. Page offsets are byte offsets into
// `file`, which lets each encoded node be compared with the bytes it was read from. `pages` is
// added to, not reset, so one count can run over several trees.
void checkPagesOf(CdxIndex& idx, CdxTag& tag, const std::string& file, size_t& pages) {
  std::vector<uint32_t> level{tag.header().root};
  while (!level.empty()) {
    std::vector<uint32_t> next;
    for (uint32_t off : level) {
      auto n = idx.node(off, tag);
      uint8_t page[kCdxPageSize];
      cdxEncodeNode(*n, page);
      EXPECT_EQ(std::memcmp(page, file.data() + off, kCdxPageSize), 0) << tag.name() << " page " << off;
      ++pages;
      if (!n->leaf()) next.insert(next.end(), n->children.begin(), n->children.end());
    }
    level.swap(next);
  }
}

TEST(PeerBytes, EveryPeerPageEncodesBackIdentically) {
  for (const char* folder : {"peer-cdx", "peer-cdx-hb"}) {
    const auto dir = std::filesystem::path(FIXTURES_DIR) / folder;
    for (const char* table : {"plan_sch", "mledger", "memo", "big"}) {
      SCOPED_TRACE(std::string(folder) + "/" + table);
      const auto path = dir / (std::string(table) + ".cdx");
      // Read before the index is opened, since an open index may keep the file from being read.
      const std::string bytes = readFile(path);
      auto idx = CdxIndex::open(path.string(), fixtureOptionsFor(dir, table));
      size_t pages = 0;
      checkPagesOf(*idx, idx->directory(), bytes, pages);
      for (size_t i = 0; i < idx->tagCount(); ++i) checkPagesOf(*idx, idx->tag(i), bytes, pages);
      // The directory and each tag have at least a root page, so with 3 tags the count is 4 or
      // more; a lower count means a tree was not walked.
      EXPECT_GT(pages, idx->tagCount());
    }
  }
}

// Takes the little-endian 32-bit record count at byte 4 of the table's header.
uint32_t recordCount(const std::filesystem::path& dbf) {
  const std::string b = readFile(dbf);
  return getLe32(reinterpret_cast<const uint8_t*>(b.data()) + 4);
}

// Rebuilds every tag of a peer index from its listing, in the peer's tag
// order, into a new file.
std::string rebuildFromListings(const std::string& table, const ScratchDir& tmp) {
  const auto peerIdx = CdxIndex::open((kPeer / (table + ".cdx")).string(), fixtureOptionsFor(kPeer, table));
  // Taken from the table because a tag with a condition or unique keys can list fewer entries than
  // there are records.
  const uint32_t records = recordCount(kPeer / (table + ".dbf"));
  auto listings = listingsIn(kPeer, table);
  const std::string out = tmp.file(table + ".cdx");
  auto idx = CdxIndex::create(out, {});
  for (size_t i = 0; i < peerIdx->tagCount(); ++i) {
    CdxTag& peerTag = peerIdx->tag(i);
    // Matched by name, so the listings may come in any order, but each peer tag must have one.
    const Listing& l = *std::find_if(listings.begin(), listings.end(), [&](auto& x) { return x.tag == peerTag.name(); });
    CdxIndex::TagSpec spec{l.tag, l.keyExpr, l.forExpr, l.unique, l.descending, static_cast<CdxKeyType>(l.type), l.keyLen};
    CdxKeyBuffer keys(l.keyLen);
    for (auto& e : l.entries) keys.add(e.key, e.recno);
    idx->createTag(spec, keys, records);
  }
  // Closed first so that the finished file can be read back.
  idx->close();
  return readFile(out);
}

TEST(PeerBytes, BulkBuildGivesThePeersFile) {
  ScratchDir tmp;
  for (const char* table : {"plan_sch", "memo", "big"}) {
    SCOPED_TRACE(table);
    const std::string peer = readFile(kPeer / (std::string(table) + ".cdx"));
    const std::string ours = rebuildFromListings(table, tmp);
    // Equal sizes keep every `substr` offset below in range for both files; comparing by page then
    // lets a failure name the page that differs.
    ASSERT_EQ(ours.size(), peer.size());
    for (size_t off = 0; off < peer.size(); off += kCdxPageSize)
      EXPECT_EQ(ours.substr(off, kCdxPageSize), peer.substr(off, kCdxPageSize)) << "page at " << off;
  }
}

}  // namespace

#pragma once
// Damage done to index files on purpose, entry by entry, for the tests of
// what the engine and the programs do with them: the leaves of every tag,
// and two ways to make a leaf lie while it stays well formed (entries out
// of order, a key its record does not have). Works on the file's bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "xbase/cdx/index_file.h"
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/tag.h"

namespace testing_support {

struct CdxLeaf {
  std::string tag;
  uint32_t offset = 0;
  uint16_t keyLen = 0;
  uint8_t trailChar = ' ';
};

// Every leaf of every tag, each tag's in key order. Tags are read as
// character tags: a leaf of another tag still decodes and encodes back to
// the same entries. Throws xbase::Error for an index that cannot be read.
inline std::vector<CdxLeaf> cdxLeaves(const std::string& indexPath) {
  std::vector<CdxLeaf> out;
  xbase::CdxIndex::Options options;
  options.readOnly = true;
  auto index = xbase::CdxIndex::open(indexPath, options);
  for (size_t t = 0; t < index->tagCount(); ++t) {
    xbase::CdxTag& tag = index->tag(t);
    uint32_t last = 0;
    for (xbase::CdxPos p = tag.firstPos(); p.valid();) {
      if (p.leaf != last) out.push_back({tag.name(), p.leaf, tag.keyLen(), tag.trailChar()});
      last = p.leaf;
      if (!tag.nextPos(p)) break;
    }
  }
  index->close();
  return out;
}

namespace cdx_damage_detail {

// Decodes the leaf, lets `change` edit it, and writes it back when it
// still fits its page. False when the change declined or the page is full.
template <class Change>
bool rewriteLeaf(std::string& bytes, const CdxLeaf& leaf, Change change) {
  if (bytes.size() < leaf.offset + xbase::kCdxPageSize) return false;
  auto* page = reinterpret_cast<uint8_t*>(bytes.data() + leaf.offset);
  xbase::CdxNode node;
  xbase::cdxDecodeNode(page, leaf.offset, leaf.keyLen, leaf.trailChar, "damaged index", node);
  if (!node.leaf() || !change(node)) return false;
  node.recomputeFragBytes();
  if (!xbase::cdxLeafFits(node)) return false;
  xbase::cdxEncodeNode(node, page);
  return true;
}

// The first entry from `at` on (round the leaf) whose key differs from the
// next entry's; -1 when every key of the leaf is the same.
inline long differingPair(const xbase::CdxNode& n, size_t at) {
  const size_t pairs = n.count() < 2 ? 0 : n.count() - 1;
  for (size_t i = 0; i < pairs; ++i) {
    const size_t e = (at + i) % pairs;
    if (!std::equal(n.key(e), n.key(e) + n.keyLen, n.key(e + 1))) return static_cast<long>(e);
  }
  return -1;
}

}  // namespace cdx_damage_detail

// Swaps an entry (the first from `at` on whose key differs from the next
// one's) with the entry after it, each keeping its record: the leaf holds
// two keys out of order, each under its own record.
inline bool swapLeafEntries(std::string& bytes, const CdxLeaf& leaf, size_t at) {
  return cdx_damage_detail::rewriteLeaf(bytes, leaf, [&](xbase::CdxNode& n) {
    const long e = cdx_damage_detail::differingPair(n, at);
    if (e < 0) return false;
    const auto i = static_cast<size_t>(e);
    std::vector<uint8_t> first(n.key(i), n.key(i) + n.keyLen), second(n.key(i + 1), n.key(i + 1) + n.keyLen);
    const uint32_t r1 = n.recnos[i], r2 = n.recnos[i + 1];
    n.setKeyAt(i, second.data(), r2);
    n.setKeyAt(i + 1, first.data(), r1);
    return true;
  });
}

// Gives entry `at` (modulo the entries) the key of its neighbour, when
// that key differs: its record is then indexed under a key it does not
// have, the entries still in order of key.
inline bool copyNeighbourKey(std::string& bytes, const CdxLeaf& leaf, size_t at) {
  return cdx_damage_detail::rewriteLeaf(bytes, leaf, [&](xbase::CdxNode& n) {
    const long e = cdx_damage_detail::differingPair(n, at);
    if (e < 0) return false;
    const auto i = static_cast<size_t>(e);
    std::vector<uint8_t> next(n.key(i + 1), n.key(i + 1) + n.keyLen);
    n.setKeyAt(i, next.data(), n.recnos[i]);
    return true;
  });
}

}  // namespace testing_support

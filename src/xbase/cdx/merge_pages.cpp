/*
 * Feeds a merge the old leaves of a tag in key order while the new tree is written over the same
 * pages. page() loads leaves a chunk at a time, and beforeWrite() copies aside those not yet
 * loaded whose pages are about to be overwritten. PageRunWriter gathers finished pages, sorts them
 * by offset and announces each run through its callback, whose signature beforeWrite() matches,
 * before writing it. The last partial window goes out only when the caller calls flush().
 */
#include "xbase/cdx/merge_pages.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/tag.h"

namespace xbase {

namespace {
// Leaves read at a time: 1 MiB.
constexpr size_t kChunkLeaves = 2048;
}  // namespace

OldLeaves::OldLeaves(CdxIndex& file, CdxTag& tag, const std::vector<uint32_t>& leaves,
                     const std::vector<uint32_t>& sorted, const std::vector<uint32_t>& order)
    : file_(file), tag_(tag), leaves_(leaves), sorted_(sorted), order_(order) {
  // Cached leaves may be newer than the file.
  std::vector<uint8_t> page(kCdxPageSize);
  for (uint32_t offset : sorted_) {
    const CdxIndex::NodePtr* cached = file_.cache().find(offset);
    if (!cached) continue;
    if (!(*cached)->leaf()) file_.damaged("tag " + tag_.name() + ": leaves at two depths");
    // Encoding them now means page() finds them in aside_ whatever happens later to the cache or
    // to their pages in the file.
    cdxEncodeNode(**cached, page.data());
    keepAside(offset, page.data());
  }
}

// A place counts pages across all blocks: place 2050 is page 2 of block 1, 1024 bytes in.
uint8_t* OldLeaves::asidePage(size_t place) {
  return asideBlocks_[place / kChunkLeaves].get() + (place % kChunkLeaves) * kCdxPageSize;
}

void OldLeaves::keepAside(uint32_t offset, const uint8_t* bytes) {
  // In blocks of 1 MiB, which the allocator hands on from one merge to the
  // next without faulting them in again.
  if (freeAside_.empty()) {
    asideBlocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(kChunkLeaves * kCdxPageSize));
    const size_t first = (asideBlocks_.size() - 1) * kChunkLeaves;
    for (size_t k = kChunkLeaves; k-- > 0;) freeAside_.push_back(first + k);
  }
  const size_t place = freeAside_.back();
  freeAside_.pop_back();
  std::memcpy(asidePage(place), bytes, kCdxPageSize);
  aside_[offset] = place;
}

const uint8_t* OldLeaves::page(size_t j) {
  if (j >= chunkEnd_) {
    chunkStart_ = j;
    chunkEnd_ = std::min(leaves_.size(), j + kChunkLeaves);
    chunk_.resize((chunkEnd_ - chunkStart_) * kCdxPageSize);
    // The chunk's leaves not kept aside, read in ascending offset order.
    std::vector<std::pair<uint32_t, size_t>> toRead;
    for (size_t k = chunkStart_; k < chunkEnd_; ++k) {
      uint8_t* slot = chunk_.data() + (k - chunkStart_) * kCdxPageSize;
      // A kept copy wins over the file, whose page may already hold part of the new tree.
      const auto kept = aside_.find(leaves_[k]);
      if (kept == aside_.end()) {
        toRead.emplace_back(leaves_[k], k - chunkStart_);
        continue;
      }
      std::memcpy(slot, asidePage(kept->second), kCdxPageSize);
      // The place can be reused at once, since the chunk now holds the bytes.
      freeAside_.push_back(kept->second);
      aside_.erase(kept);
    }
    std::sort(toRead.begin(), toRead.end());
    std::vector<uint32_t> offsets(toRead.size());
    for (size_t k = 0; k < toRead.size(); ++k) offsets[k] = toRead[k].first;
    size_t visited = 0;
    // The callback pairs each visit with toRead by count alone, so it relies on leaves being
    // visited in the order of offsets.
    file_.visitLeaves(tag_, offsets, [&](uint32_t, const CdxNode* cached, const uint8_t* bytes) {
      uint8_t* to = chunk_.data() + toRead[visited++].second * kCdxPageSize;
      if (cached) cdxEncodeNode(*cached, to);
      else std::memcpy(to, bytes, kCdxPageSize);
    });
  }
  return chunk_.data() + (j - chunkStart_) * kCdxPageSize;
}

void OldLeaves::beforeWrite(uint32_t from, size_t count) {
  const uint64_t end = from + uint64_t{count} * kCdxPageSize;
  std::vector<uint32_t> unread;
  // Leaves before chunkEnd_ are already in the chunk or used up, and one kept aside must not be
  // read again, so just the rest are fetched.
  for (auto it = std::lower_bound(sorted_.begin(), sorted_.end(), from); it != sorted_.end() && *it < end; ++it)
    if (order_[static_cast<size_t>(it - sorted_.begin())] >= chunkEnd_ && !aside_.count(*it)) unread.push_back(*it);
  if (unread.empty()) return;
  std::vector<uint8_t> page(kCdxPageSize);
  size_t visited = 0;
  file_.visitLeaves(tag_, unread, [&](uint32_t, const CdxNode* cached, const uint8_t* bytes) {
    if (cached) cdxEncodeNode(*cached, page.data()), bytes = page.data();
    keepAside(unread[visited++], bytes);
  });
}

void PageRunWriter::put(uint32_t offset, const uint8_t* page) {
  offsets_.push_back(offset);
  bytes_.insert(bytes_.end(), page, page + kCdxPageSize);
  if (offsets_.size() >= kWindowPages) flush();
}

void PageRunWriter::flush() {
  std::vector<uint32_t> order(offsets_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return offsets_[a] < offsets_[b]; });
  std::vector<uint8_t> run;
  // Pages at 1024, 5120 and 1536 become a run of two from 1024 and a run of one from 5120.
  for (size_t i = 0; i < order.size();) {
    const uint32_t from = offsets_[order[i]];
    size_t n = 0;
    run.clear();
    for (; i < order.size() && offsets_[order[i]] == from + n * kCdxPageSize; ++i, ++n) {
      const uint8_t* page = bytes_.data() + size_t{order[i]} * kCdxPageSize;
      run.insert(run.end(), page, page + kCdxPageSize);
    }
    // Old leaves under this run must be saved before the write destroys them.
    beforeWrite_(from, n);
    file_.writeRawPages(from, run.data(), n);
  }
  offsets_.clear();
  bytes_.clear();
}

}  // namespace xbase

#pragma once
// Pages for writing a tag's tree anew over its own pages: the old leaves,
// read in key order as the merge comes to them, and a writer that puts
// neighbouring new pages out in one write.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace xbase {

class CdxIndex;
class CdxTag;

// The old leaves of a tag, handed out in key order and read in chunks as
// the merge comes to them, never all at once. A leaf whose page the new
// tree is about to take before the merge has come to it is read early and
// kept aside.
class OldLeaves {
 public:
  // `leaves` in key order; `sorted` the same pages in ascending offset
  // order, `order[i]` being the place of sorted[i] in `leaves`. Leaves held
  // in the file's page cache are taken from there now: the merge drops
  // them from the cache before writing.
  OldLeaves(CdxIndex& file, CdxTag& tag, const std::vector<uint32_t>& leaves, const std::vector<uint32_t>& sorted,
            const std::vector<uint32_t>& order);
  // The bytes of the j-th leaf; j goes up from 0 by one. Valid until the
  // next call.
  const uint8_t* page(size_t j);
  // Called before `count` pages from `from` are written over.
  void beforeWrite(uint32_t from, size_t count);

 private:
  void keepAside(uint32_t offset, const uint8_t* bytes);
  uint8_t* asidePage(size_t place);

  CdxIndex& file_;
  CdxTag& tag_;
  const std::vector<uint32_t>& leaves_;
  const std::vector<uint32_t>& sorted_;
  const std::vector<uint32_t>& order_;
  size_t chunkStart_ = 0, chunkEnd_ = 0;  // the leaves read so far end at chunkEnd_
  std::vector<uint8_t> chunk_;
  std::unordered_map<uint32_t, size_t> aside_;  // page offset -> its place among the blocks
  std::vector<std::unique_ptr<uint8_t[]>> asideBlocks_;
  std::vector<size_t> freeAside_;  // places free for a page
};

// Collects written pages and writes each run of neighbouring ones at once,
// telling `beforeWrite` first.
class PageRunWriter {
 public:
  PageRunWriter(CdxIndex& file, std::function<void(uint32_t from, size_t count)> beforeWrite)
      : file_(file), beforeWrite_(std::move(beforeWrite)) {}
  void put(uint32_t offset, const uint8_t* page);
  void flush();

 private:
  // Pages of a level above the leaves are written after the leaves under
  // them: a window of 1 MiB puts most of them back in their run.
  static constexpr size_t kWindowPages = 2048;
  CdxIndex& file_;
  std::function<void(uint32_t, size_t)> beforeWrite_;
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> bytes_;
};

}  // namespace xbase

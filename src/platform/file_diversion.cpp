// The parts of File common to every system: dispatching I/O to the file
// itself or, once its writes are diverted, to the file and its shadow.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/file.h"

namespace platform {

// The shadow holds every block written since the diversion began, at the
// block's own offset; the rest still reads from the file. A block first
// written in part is copied into the shadow whole before the write.
class File::Diversion {
 public:
  static constexpr uint64_t kBlock = 512;

  // Without a shadow file the written blocks are kept in memory.
  Diversion(File& file, std::unique_ptr<File> shadow)
      : file_(file), shadow_(std::move(shadow)), inMemory_(shadow_ == nullptr), originalEnd_(file.sizeRaw()),
        size_(originalEnd_), baseSize_(originalEnd_) {}

  size_t read(uint64_t offset, void* buf, size_t len) const {
    if (!live()) throw std::logic_error("read after the diversion of " + file_.path_ + " was completed");
    if (offset >= size_) return 0;
    len = static_cast<size_t>(std::min<uint64_t>(len, size_ - offset));
    auto* out = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
      const uint64_t at = offset + done;
      const bool inShadow = held(at / kBlock);
      // The run of blocks that read from the same place.
      uint64_t end = (at / kBlock + 1) * kBlock;
      while (end < offset + len && held(end / kBlock) == inShadow) end += kBlock;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end, offset + len) - at);
      if (inShadow) {
        readShadow(at, out + done, n);
      } else {
        // Past the file's old end (after a truncation) the bytes are zeros.
        const size_t fromFile = at < originalEnd_ ? static_cast<size_t>(std::min<uint64_t>(n, originalEnd_ - at)) : 0;
        if (fromFile) readFully(file_, at, out + done, fromFile);
        std::memset(out + done + fromFile, 0, n - fromFile);
      }
      done += n;
    }
    return done;
  }

  void write(uint64_t offset, const void* buf, size_t len) {
    if (!live()) throw std::logic_error("write after the diversion of " + file_.path_ + " was completed");
    if (len == 0) return;
    const uint64_t first = offset / kBlock, last = (offset + len - 1) / kBlock;
    if (offset % kBlock != 0) takeBlock(first);
    if ((offset + len) % kBlock != 0) takeBlock(last);
    writeShadow(offset, buf, len);
    for (uint64_t b = first; b <= last; ++b) hold(b);
    size_ = std::max(size_, offset + len);
  }

  void discard(uint64_t offset, uint64_t length) const {
    if (shadow_) shadow_->discardRaw(offset, length);
  }

  void truncate(uint64_t size) {
    if (!live()) throw std::logic_error("truncation after the diversion of " + file_.path_ + " was completed");
    if (size % kBlock != 0) takeBlock(size / kBlock);
    originalEnd_ = std::min(originalEnd_, size);
    const uint64_t blocks = (size + kBlock - 1) / kBlock;
    if (held_.size() > blocks) held_.resize(blocks);
    if (shadow_) shadow_->truncateRaw(size);
    size_ = size;
  }

  uint64_t size() const { return size_; }
  uint64_t baseSize() const { return baseSize_; }
  std::vector<File::Range> ranges() const {
    std::vector<File::Range> out;
    for (uint64_t b = 0; b < held_.size(); ++b) {
      if (!held_[b]) continue;
      const uint64_t from = b * kBlock;
      if (from >= size_) break;
      const uint64_t len = std::min<uint64_t>(kBlock, size_ - from);
      if (!out.empty() && out.back().offset + out.back().length == from) out.back().length += len;
      else out.push_back({from, len});
    }
    return out;
  }
  void abandon() {
    shadow_.reset();
    chunks_.clear();
    slabs_.clear();
    abandoned_ = true;
  }
  void startFlush() {
    if (shadow_) shadow_->startFlushRaw();
  }

  std::string complete() {
    if (abandoned_) return {};
    if (inMemory_) throw std::logic_error("the diversion of " + file_.path_ + " into memory cannot be completed");
    if (!shadow_) throw std::logic_error("the diversion of " + file_.path_ + " was completed before");
    constexpr uint64_t kChunk = 1 << 20;
    std::vector<uint8_t> buf;
    const uint64_t blocks = (size_ + kBlock - 1) / kBlock;
    for (uint64_t b = 0; b < blocks;) {
      if (held(b)) {
        ++b;
        continue;
      }
      uint64_t e = b + 1;
      while (e < blocks && !held(e) && (e - b) * kBlock < kChunk) ++e;
      const uint64_t from = b * kBlock, to = std::min(e * kBlock, size_);
      buf.resize(static_cast<size_t>(to - from));
      read(from, buf.data(), buf.size());
      shadow_->writeRaw(from, buf.data(), buf.size());
      b = e;
    }
    if (shadow_->sizeRaw() != size_) shadow_->truncateRaw(size_);
    shadow_->flush();
    std::string path = shadow_->path();
    shadow_.reset();
    return path;
  }

 private:
  bool held(uint64_t block) const { return block < held_.size() && held_[block]; }
  void hold(uint64_t block) {
    if (block >= held_.size()) held_.resize(std::max<uint64_t>(block + 1, held_.size() * 2), false);
    held_[block] = true;
  }
  // Copies a block the shadow does not hold yet into it.
  void takeBlock(uint64_t block) {
    if (held(block)) return;
    uint8_t bytes[kBlock];
    const uint64_t from = block * kBlock;
    const size_t n = from < size_ ? read(from, bytes, static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - from))) : 0;
    if (n) writeShadow(from, bytes, n);
    hold(block);
  }
  bool live() const { return shadow_ != nullptr || (inMemory_ && !abandoned_); }
  static constexpr uint64_t kPiece = uint64_t{1} << 12;
  void writeShadow(uint64_t offset, const void* buf, size_t len) {
    if (shadow_) {
      shadow_->writeRaw(offset, buf, len);
      return;
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    while (len > 0) {
      const uint64_t c = offset / kPiece, at = offset % kPiece;
      if (c >= chunks_.size()) chunks_.resize(c + 1);
      if (!chunks_[c]) chunks_[c] = newPiece();
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, kPiece - at));
      std::memcpy(chunks_[c] + at, in, n);
      in += n;
      offset += n;
      len -= n;
    }
  }
  void readShadow(uint64_t offset, uint8_t* out, size_t len) const {
    if (shadow_) {
      readFully(*shadow_, offset, out, len);
      return;
    }
    while (len > 0) {
      const uint64_t c = offset / kPiece, at = offset % kPiece;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len, kPiece - at));
      if (c < chunks_.size() && chunks_[c]) std::memcpy(out, chunks_[c] + at, n);
      else std::memset(out, 0, n);
      out += n;
      offset += n;
      len -= n;
    }
  }
  // Pieces are cut from slabs: one allocation per 64 pieces instead of
  // one each, which took a third of the time of applying a run's changes.
  // Slabs start zeroed, as a piece must: the bytes of a held block that
  // nothing wrote read as zeros.
  uint8_t* newPiece() {
    if (slabs_.empty() || slabUsed_ == kPiecesPerSlab) {
      slabs_.push_back(std::make_unique<uint8_t[]>(kPiece * kPiecesPerSlab));
      slabUsed_ = 0;
    }
    return slabs_.back().get() + kPiece * slabUsed_++;
  }
  static void readFully(const File& f, uint64_t offset, uint8_t* out, size_t len) {
    const size_t got = f.readRaw(offset, out, len);
    if (got < len) std::memset(out + got, 0, len - got);
  }

  File& file_;
  std::unique_ptr<File> shadow_;
  bool inMemory_;
  static constexpr uint64_t kPiecesPerSlab = 64;
  std::vector<uint8_t*> chunks_;  // in memory: 4 KiB pieces by offset, in the slabs
  std::vector<std::unique_ptr<uint8_t[]>> slabs_;
  uint64_t slabUsed_ = 0;  // pieces given out of the last slab
  uint64_t originalEnd_;  // bytes still read from the file itself
  uint64_t size_;         // the size the file now has for its readers here
  uint64_t baseSize_;     // the file's size when the diversion began
  bool abandoned_ = false;
  std::vector<bool> held_;
};

File::File(std::string path, intptr_t handle, bool writable) noexcept
    : path_(std::move(path)), handle_(handle), writable_(writable) {}

File::~File() {
  diversion_.reset();
  closeRaw();
}

size_t File::readAt(uint64_t offset, void* buf, size_t len) const {
  return diversion_ ? diversion_->read(offset, buf, len) : readRaw(offset, buf, len);
}

void File::writeAt(uint64_t offset, const void* buf, size_t len) {
  if (diversion_) diversion_->write(offset, buf, len);
  else writeRaw(offset, buf, len);
}

uint64_t File::size() const { return diversion_ ? diversion_->size() : sizeRaw(); }

void File::truncate(uint64_t size) {
  if (diversion_) diversion_->truncate(size);
  else truncateRaw(size);
}

void File::startFlush() {
  if (diversion_) diversion_->startFlush();
  else startFlushRaw();
}

void File::discardDiverted(uint64_t offset, uint64_t length) const {
  if (diversion_ && length > 0) diversion_->discard(offset, length);
}

void File::divertWrites(std::unique_ptr<File> shadow) {
  if (diversion_) throw std::logic_error("the writes of " + path_ + " are diverted already");
  if (!shadow) throw std::logic_error("the writes of " + path_ + " need a shadow file");
  diversion_ = std::make_unique<Diversion>(*this, std::move(shadow));
}

void File::divertWritesToMemory() {
  if (diversion_) throw std::logic_error("the writes of " + path_ + " are diverted already");
  diversion_ = std::make_unique<Diversion>(*this, nullptr);
}

std::string File::completeDiversion() {
  if (!diversion_) throw std::logic_error("the writes of " + path_ + " are not diverted");
  return diversion_->complete();
}

size_t File::readOriginalAt(uint64_t offset, void* buf, size_t len) const { return readRaw(offset, buf, len); }

uint64_t File::originalSize() const { return diversion_ ? diversion_->baseSize() : sizeRaw(); }

std::vector<File::Range> File::divertedRanges() const {
  if (!diversion_) return {};
  return diversion_->ranges();
}

void File::abandonDiversion() {
  if (diversion_) diversion_->abandon();
}

}  // namespace platform

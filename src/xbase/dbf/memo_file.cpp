/*
 * Stores and fetches memo texts by block number, where a block number times the block size is the
 * byte position in the file. open or create sets the format, block size and dialect that later
 * calls depend on. A write reads the next free block from the start of the file, puts the data
 * there and then moves that number on, so existing memos are not rewritten and a changed text gets
 * a new block. Block 0 holds the header, which frees the number 0 to mean "no memo".
 */
#include "xbase/dbf/memo_file.h"

#include <cstring>
#include <vector>

#include "xbase/core/error.h"

namespace xbase {
namespace {

constexpr uint32_t kFptHeaderSize = 512;
constexpr uint32_t kFlexHeaderSize = 1024;
constexpr uint32_t kNewBlockSize = 64;
constexpr uint32_t kDbtBlockSize = 512;
constexpr uint8_t kFlexSignature[12] = {'F', 'l', 'e', 'x', 'F', 'i', 'l', 'e', '3', 3, 0, 0};
constexpr uint64_t kFptLockOffset = 0;

uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t le32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Holds the memo lock for one allocation when the file is shared.
class MemoLock {
 public:
  // Takes a one-byte lock at the start of the file, and the destructor gives it back on every way
  // out of the scope, a throw included. With active false both do nothing.
  MemoLock(platform::File& f, bool active) : f_(f), active_(active) {
    if (active_) f_.lock(kFptLockOffset, 1);
  }
  ~MemoLock() {
    if (active_) f_.unlock(kFptLockOffset, 1);
  }
  MemoLock(const MemoLock&) = delete;
  MemoLock& operator=(const MemoLock&) = delete;

 private:
  platform::File& f_;
  bool active_;
};

}  // namespace

MemoFile::MemoFile(std::unique_ptr<platform::File> f, Kind kind, bool shared)
    : file_(std::move(f)), kind_(kind), shared_(shared) {}

// *status is set before anything is thrown, which lets Table::open recognise a missing memo file
// and report it under the table's name. A missing file throws, as does a failed open; other
// refusals return nullptr.
std::unique_ptr<MemoFile> MemoFile::open(const std::string& path, Kind kind, platform::OpenMode mode,
                                         platform::OpenStatus* status) {
  auto r = platform::File::open(path, mode);
  if (status) *status = r.status;
  if (!r.file) {
    if (r.status == platform::OpenStatus::NotFound) throw Error("open", path, "memo file is missing");
    if (r.status == platform::OpenStatus::Failed) throw Error("open", path, r.message);
    return nullptr;
  }
  const bool shared = mode == platform::OpenMode::Shared || mode == platform::OpenMode::SharedReadOnly;
  std::unique_ptr<MemoFile> m(new MemoFile(std::move(r.file), kind, shared));
  m->readHeader();
  return m;
}

void MemoFile::readHeader() {
  if (kind_ == Kind::Dbt) {
    uint8_t h[4];
    if (file_->readAt(0, h, 4) != 4) throw Error("open", path(), "memo file is too short for its header");
    blockSize_ = kDbtBlockSize;
    return;
  }
  // Zeroed because a file of 512 to 1023 bytes is accepted too and fills the array only in part.
  uint8_t h[kFlexHeaderSize] = {};
  const size_t got = file_->readAt(0, h, sizeof h);
  if (got < kFptHeaderSize)
    throw Error("open", path(), "memo file is too short for its header (" + std::to_string(got) + " bytes)");
  uint32_t bs = be32(h + 4);
  // Some headers carry other data in the upper half of this number, so the lower half alone is
  // used then: 0x02000040 gives 64. An exact multiple of 0x10000 is left as it is.
  if (bs > 0x10000 && (bs & 0xFFFF) != 0) bs &= 0xFFFF;
  if (bs == 0) throw Error("open", path(), "memo file has block size 0");
  blockSize_ = bs;
  flex_ = got >= kFlexHeaderSize && std::memcmp(h + 512, kFlexSignature, sizeof kFlexSignature) == 0;
}

std::unique_ptr<MemoFile> MemoFile::create(const std::string& path) {
  auto r = platform::File::open(path, platform::OpenMode::Create);
  if (!r.file) throw Error("create", path, r.message);
  uint8_t h[kFlexHeaderSize] = {};
  // The first free block is 1024 / 64 = 16, the one right behind the header.
  putBe32(h, kFlexHeaderSize / kNewBlockSize);
  putBe32(h + 4, kNewBlockSize);
  std::memcpy(h + 512, kFlexSignature, sizeof kFlexSignature);
  r.file->writeAt(0, h, sizeof h);
  std::unique_ptr<MemoFile> m(new MemoFile(std::move(r.file), Kind::Fpt, false));
  m->blockSize_ = kNewBlockSize;
  m->flex_ = true;
  return m;
}

// Returns an empty string for block 0 without touching the file. The two formats find the end
// differently: DBT text runs up to a 0x1A byte, while an FPT block states its length in an 8-byte
// header.
std::string MemoFile::read(uint32_t block) const {
  if (block == 0) return {};
  const uint64_t size = file_->size();
  const uint64_t start = static_cast<uint64_t>(block) * blockSize_;
  auto beyond = [&](const std::string& what) {
    return Error("read memo", path(), "block " + std::to_string(block) + " " + what +
                                          " (file size " + std::to_string(size) + ")");
  };
  if (kind_ == Kind::Dbt) {
    if (start >= size) throw beyond("lies beyond the end of the memo file");
    std::string out;
    std::vector<char> buf(kDbtBlockSize);
    for (uint64_t pos = start; pos < size; pos += buf.size()) {
      const size_t n = file_->readAt(pos, buf.data(), buf.size());
      for (size_t i = 0; i < n; ++i) {
        if (buf[i] == 0x1A) return out;
        out.push_back(buf[i]);
      }
    }
    return out;  // unterminated text at the end of the file
  }
  uint8_t bh[8];
  if (start + 8 > size || file_->readAt(start, bh, 8) != 8) throw beyond("lies beyond the end of the memo file");
  const uint32_t len = be32(bh + 4);
  // Checked before the string is allocated, so a damaged length cannot ask for up to 4 GiB. The
  // sum is done in 64 bits and cannot wrap.
  if (start + 8 + len > size) throw beyond("holds " + std::to_string(len) + " bytes that run past the end of the memo file");
  std::string out(len, '\0');
  if (len && file_->readAt(start + 8, out.data(), len) != len) throw beyond("could not be read whole");
  return out;
}

uint32_t MemoFile::write(std::string_view data) {
  if (data.empty()) return 0;
  if (!file_->writable()) throw Error("write memo", path(), "memo file is open read-only");
  return kind_ == Kind::Fpt ? writeFpt(data) : writeDbt(data);
}

uint32_t MemoFile::writeFpt(std::string_view data) {
  MemoLock lock(*file_, shared_);
  uint8_t h[8];
  // The header is read afresh under the lock, because another process may have moved the next free
  // block since the last write.
  if (file_->readAt(0, h, 8) != 8) throw Error("write memo", path(), "memo file header is missing");
  uint32_t next = be32(h);
  // The header's size in whole blocks, rounded up: 16 for 1024 bytes in blocks of 64. A smaller
  // stored number is raised to this, or the data would overwrite the header.
  const uint32_t headerBlocks = ((flex_ ? kFlexHeaderSize : kFptHeaderSize) + blockSize_ - 1) / blockSize_;
  if (next < headerBlocks) next = headerBlocks;
  const uint64_t total = 8 + static_cast<uint64_t>(data.size());
  // The 8-byte block header counts too: 100 bytes of data make 108, which take two blocks of 64.
  const uint64_t blocks = (total + blockSize_ - 1) / blockSize_;
  // Keeps the end of the data within 4 GiB and the next free block within 32 bits.
  if (static_cast<uint64_t>(next) + blocks > 0xFFFFFFFFull / blockSize_)
    throw Error("write memo", path(), "memo file is full");

  // A FlexFile block run is padded to its full size, 128 bytes in the example above; otherwise
  // just the 108 used bytes are written.
  std::vector<uint8_t> buf(static_cast<size_t>(flex_ ? blocks * blockSize_ : total), 0);
  putBe32(buf.data(), 1);  // text
  putBe32(buf.data() + 4, static_cast<uint32_t>(data.size()));
  std::memcpy(buf.data() + 8, data.data(), data.size());
  // The FlexFile dialect marks a partly filled last block, so the file ends on a block boundary.
  if (flex_ && total % blockSize_ != 0) buf.back() = 0xAF;
  file_->writeAt(static_cast<uint64_t>(next) * blockSize_, buf.data(), buf.size());

  // The header moves on only after the data is written. If the data write throws, the stored
  // number still names the same block and the next write uses it again.
  putBe32(h, next + static_cast<uint32_t>(blocks));
  file_->writeAt(0, h, 4);
  if (flex_) {
    uint8_t counter[4];
    // This counter is little-endian, unlike the block numbers and lengths of the same file.
    if (file_->readAt(532, counter, 4) == 4) {
      putLe32(counter, le32(counter) + 1);
      file_->writeAt(532, counter, 4);
    }
  }
  return next;
}

uint32_t MemoFile::writeDbt(std::string_view data) {
  MemoLock lock(*file_, shared_);
  uint8_t h[4];
  if (file_->readAt(0, h, 4) != 4) throw Error("write memo", path(), "memo file header is missing");
  uint32_t next = le32(h);
  // Block 0 is the header, so a header that holds 0 starts the data at block 1.
  if (next == 0) next = 1;
  std::vector<uint8_t> buf(data.begin(), data.end());
  buf.push_back(0x1A);
  buf.push_back(0x1A);
  // The two end marks count as data here: 510 bytes of text fill one block of 512, while 511 bytes
  // need two.
  const uint32_t blocks = static_cast<uint32_t>((buf.size() + kDbtBlockSize - 1) / kDbtBlockSize);
  file_->writeAt(static_cast<uint64_t>(next) * kDbtBlockSize, buf.data(), buf.size());
  putLe32(h, next + blocks);
  file_->writeAt(0, h, 4);
  return next;
}

// Sets the next free block back to the first one behind the header and cuts the file there. Block
// numbers still stored in records lose their meaning, so the records have to go as well, as
// Table::zap does.
void MemoFile::reset() {
  MemoLock lock(*file_, shared_);
  if (kind_ == Kind::Dbt) {
    uint8_t h[4];
    putLe32(h, 1);
    file_->writeAt(0, h, 4);
    file_->truncate(kDbtBlockSize);
    return;
  }
  const uint32_t headerSize = flex_ ? kFlexHeaderSize : kFptHeaderSize;
  const uint32_t first = (headerSize + blockSize_ - 1) / blockSize_;
  uint8_t h[4];
  putBe32(h, first);
  file_->writeAt(0, h, 4);
  if (flex_) {
    // The free-space pages are gone with the data.
    uint8_t zero[8] = {};
    file_->writeAt(524, zero, 8);
  }
  file_->truncate(static_cast<uint64_t>(first) * blockSize_);
}

}  // namespace xbase

#pragma once
// The memo file beside a table: FPT (big-endian block header, FlexFile area
// in a 1024-byte header) or, read and appended only, DBT (512-byte blocks,
// text ended by 0x1A). New memo data always goes to the file's next free
// block, taken and advanced under the memo lock when the file is shared, so
// that another process's allocations are never overwritten.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace xbase {

class MemoFile {
 public:
  enum class Kind { Fpt, Dbt };

  // nullptr with *status for the expected refusals (missing, in use).
  static std::unique_ptr<MemoFile> open(const std::string& path, Kind kind, platform::OpenMode mode,
                                        platform::OpenStatus* status);
  // A new FPT with 64-byte blocks and the 1024-byte header of the FlexFile dialect.
  static std::unique_ptr<MemoFile> create(const std::string& path);

  const std::string& path() const { return file_->path(); }
  uint32_t blockSize() const { return blockSize_; }

  // The data stored at `block`; throws when the block lies outside the file.
  std::string read(uint32_t block) const;
  // Stores data at the next free block and returns that block; 0 for empty data.
  uint32_t write(std::string_view data);
  // Drops every memo (the file keeps only its header).
  void reset();

 private:
  MemoFile(std::unique_ptr<platform::File> f, Kind kind, bool shared);
  void readHeader();
  uint32_t writeFpt(std::string_view data);
  uint32_t writeDbt(std::string_view data);

  std::unique_ptr<platform::File> file_;
  Kind kind_;
  bool shared_;
  uint32_t blockSize_ = 64;
  bool flex_ = false;
};

}  // namespace xbase

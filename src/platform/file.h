#pragma once
// A file opened with the share mode the peer table driver uses, with
// positioned I/O and byte-range locks. Share modes conflict across processes
// as the peer's do: CreateFile share flags on Windows, a non-waiting flock()
// on each whole file on Linux.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class OpenMode {
  Shared,             // read-write; others may read and write
  Exclusive,          // read-write; nobody else may have it open
  SharedReadOnly,     // read only; others may read and write
  ExclusiveReadOnly,  // read only; nobody else may have it open
  Create,             // create or truncate, exclusive, read-write
  OpenOrCreate,       // exclusive, read-write; created when missing, never truncated
};

enum class OpenStatus { Ok, NotFound, SharingViolation, AccessDenied, Failed };

enum class LockKind { Shared, Exclusive };

class File {
 public:
  struct OpenResult;

  // Never throws for the expected refusals; the status says why it failed.
  static OpenResult open(const std::string& path, OpenMode mode);

  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const std::string& path() const noexcept { return path_; }
  bool writable() const noexcept { return writable_; }

  // Positioned I/O. readAt returns the bytes read (short at end of file);
  // errors throw std::system_error naming the file.
  size_t readAt(uint64_t offset, void* buf, size_t len) const;
  void writeAt(uint64_t offset, const void* buf, size_t len);
  uint64_t size() const;
  void truncate(uint64_t size);

  // Copy-on-write: from now on every write and truncation goes to `shadow`
  // (a new, empty file) instead of this file, which stays exactly as it
  // was; reads see the writes. Used to change a file that others may open
  // again after this process dies: they find it either as it was or, once
  // the shadow is complete and put in its place, as it was left.
  void divertWrites(std::unique_ptr<File> shadow);
  bool diverted() const noexcept { return diversion_ != nullptr; }
  // Copies into the shadow what it lacks, so that it holds the whole file
  // as it now reads, flushes it and closes it. Returns its path; putting it
  // in place of this file is the caller's step. Writes are refused after.
  std::string completeDiversion();
  // The same, keeping what is written in memory; such a diversion cannot be
  // completed, only abandoned (for an overlay of modest writes).
  void divertWritesToMemory();
  // Overlay use of a diversion (a private copy of the file to work on, then
  // compared with the file and dropped, or turned into a patch):
  // The file's own bytes, bypassing the diversion (what others see).
  size_t readOriginalAt(uint64_t offset, void* buf, size_t len) const;
  // The file's size when the diversion began.
  uint64_t originalSize() const;
  // The byte ranges [offset, offset + length) written since the diversion
  // began, merged and in order, clipped to size(); whole 512-byte blocks.
  struct Range {
    uint64_t offset;
    uint64_t length;
  };
  std::vector<Range> divertedRanges() const;
  // The caller is done with [offset, offset + length) of a diversion into a
  // shadow file (it put those bytes in place elsewhere): the shadow gives
  // them up, so that the system frees their cache instead of writing it to
  // disk, and reads of the stretch may give zeros afterwards. The file's
  // own bytes are not touched. Only a hint: a diversion kept in memory, or
  // a system that cannot, leaves the bytes where they are.
  void discardDiverted(uint64_t offset, uint64_t length) const;
  // Ends the diversion without completing the shadow, which is closed as it
  // is; this file stays as it was. Reads and writes are refused after, and
  // completeDiversion() returns an empty path.
  void abandonDiversion();
  // Waits until what was written has reached the disk.
  void flush();
  // Starts writing what was written to the disk and returns at once, so
  // that a later flush() has less to wait for (nothing on Windows). On a
  // diverted file it applies to the shadow.
  void startFlush();
  // When the file's contents last changed, in nanoseconds since 1970 (as
  // fine as the file system keeps it).
  int64_t modificationTime() const;

  // Byte-range locks (len > 0), owned by this File: they conflict with the
  // locks of every other File and process, also of another File of the same
  // path in this process. tryLock returns false at once when another holder
  // conflicts; lock waits until granted. Other failures throw
  // std::system_error.
  //
  // Portable use: unlock exactly the ranges locked, with the same offset and
  // length, and do not lock a range that overlaps one this File already
  // holds (POSIX merges such ranges, Windows refuses them); callers that
  // nest locks keep their own list, as the peer driver does.
  //
  // A read-only File takes a shared lock when an exclusive one is asked for:
  // POSIX cannot write-lock a descriptor opened for reading. It still keeps
  // every other process's exclusive lock out, but two read-only holders do
  // not exclude each other.
  bool tryLock(uint64_t offset, uint64_t len, LockKind kind = LockKind::Exclusive);
  void lock(uint64_t offset, uint64_t len, LockKind kind = LockKind::Exclusive);
  void unlock(uint64_t offset, uint64_t len);

  // The native handle (fd or HANDLE), for tests and tools.
  intptr_t nativeHandle() const noexcept { return handle_; }

 private:
  class Diversion;

  File(std::string path, intptr_t handle, bool writable) noexcept;
  // The system's own I/O on this file's handle.
  size_t readRaw(uint64_t offset, void* buf, size_t len) const;
  void writeRaw(uint64_t offset, const void* buf, size_t len);
  uint64_t sizeRaw() const;
  void truncateRaw(uint64_t size);
  // Gives up the stretch's disk space and cache, where the system can; the
  // stretch then reads as zeros.
  void discardRaw(uint64_t offset, uint64_t length) const;
  void closeRaw() noexcept;
  void startFlushRaw();

  std::string path_;
  intptr_t handle_;
  bool writable_;
  std::unique_ptr<Diversion> diversion_;
};

struct File::OpenResult {
  std::unique_ptr<File> file;
  OpenStatus status = OpenStatus::Failed;
  std::string message;  // the OS's description when status is not Ok
  explicit operator bool() const noexcept { return file != nullptr; }
};

}  // namespace platform

#pragma once
// A file opened with the share mode the peer table driver uses, with
// positioned I/O and byte-range locks. Share modes conflict across processes
// as the peer's do: CreateFile share flags on Windows, a non-waiting flock()
// on each whole file on Linux.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class OpenMode {
  Shared,             // read-write; others may read and write
  Exclusive,          // read-write; nobody else may have it open
  SharedReadOnly,     // read only; others may read and write
  ExclusiveReadOnly,  // read only; nobody else may have it open
  Create,             // create or truncate, exclusive, read-write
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
  void flush();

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
  File(std::string path, intptr_t handle, bool writable) noexcept
      : path_(std::move(path)), handle_(handle), writable_(writable) {}
  std::string path_;
  intptr_t handle_;
  bool writable_;
};

struct File::OpenResult {
  std::unique_ptr<File> file;
  OpenStatus status = OpenStatus::Failed;
  std::string message;  // the OS's description when status is not Ok
  explicit operator bool() const noexcept { return file != nullptr; }
};

}  // namespace platform

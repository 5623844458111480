#include "platform/file.h"

#include "platform/fault_hook.h"
#include "platform/io_stats.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace platform {
namespace {

[[noreturn]] void fail(int err, const std::string& what, const std::string& path) {
  throw std::system_error(err, std::generic_category(), what + " " + path);
}
[[noreturn]] void fail(const std::string& what, const std::string& path) { fail(errno, what, path); }

int fdOf(intptr_t h) { return static_cast<int>(h); }

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

void checkRange(uint64_t offset, uint64_t len, const std::string& path) {
  if (len == 0 || offset > kMaxOffset || len > kMaxOffset - offset)
    fail(EINVAL, "invalid lock range on", path);
}

// Open-file-description locks: owned by this open, not by the process, so
// closing another descriptor of the same file does not drop them, and two
// Files of one path in this process exclude each other. They conflict with
// the classic fcntl locks the peer takes.
// Returns false when another holder conflicts; other failures throw.
bool rangeLock(int fd, uint64_t offset, uint64_t len, short type, bool wait, const std::string& path) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
    fail(type == F_UNLCK ? "cannot unlock" : "cannot lock", path);
  }
}

}  // namespace

File::OpenResult File::open(const std::string& path, OpenMode mode) {
  io_stats::count(io_stats::Call::Open, io_stats::kindOf(path));
  OpenResult r;
  int flags = O_CLOEXEC;
  bool writable = true;
  switch (mode) {
    case OpenMode::Shared:
    case OpenMode::Exclusive: flags |= O_RDWR; break;
    case OpenMode::SharedReadOnly:
    case OpenMode::ExclusiveReadOnly: flags |= O_RDONLY; writable = false; break;
    case OpenMode::Create:
    case OpenMode::OpenOrCreate: flags |= O_RDWR | O_CREAT; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    r.status = errno == ENOENT || errno == ENOTDIR ? OpenStatus::NotFound
               : (errno == EACCES || errno == EPERM || errno == EISDIR || errno == EROFS)
                   ? OpenStatus::AccessDenied
                   : OpenStatus::Failed;
    r.message = std::strerror(errno);
    return r;
  }
  // A directory opens read-only on POSIX; Windows refuses it, and so do we.
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    r.status = OpenStatus::AccessDenied;
    r.message = "is a directory";
    ::close(fd);
    return r;
  }
  // Share modes as the peer emulates them on Linux: a non-waiting flock on
  // the whole file, shared for shared opens, exclusive for exclusive ones.
  const bool exclusive = mode == OpenMode::Exclusive || mode == OpenMode::ExclusiveReadOnly ||
                         mode == OpenMode::Create || mode == OpenMode::OpenOrCreate;
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    r.status = errno == EWOULDBLOCK ? OpenStatus::SharingViolation : OpenStatus::Failed;
    r.message = errno == EWOULDBLOCK ? "file is in use by another process" : std::strerror(errno);
    ::close(fd);
    return r;
  }
  // Truncate only once the exclusive claim is ours, so a file another
  // process has open is never emptied under it.
  if (mode == OpenMode::Create && ftruncate(fd, 0) != 0) {
    r.message = std::strerror(errno);
    ::close(fd);
    return r;
  }
  r.file.reset(new File(path, fd, writable));
  r.status = OpenStatus::Ok;
  return r;
}

void File::closeRaw() noexcept { ::close(fdOf(handle_)); }

size_t File::readRaw(uint64_t offset, void* buf, size_t len) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < len) {
    ssize_t n = ::pread(fdOf(handle_), p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path_);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  io_stats::countRead(io_stats::kindOf(path_), done);
  return done;
}

void File::writeRaw(uint64_t offset, const void* buf, size_t len) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < len) {
    ssize_t n = ::pwrite(fdOf(handle_), p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path_);
    }
    if (n == 0) fail(ENOSPC, "cannot write", path_);
    done += static_cast<size_t>(n);
  }
  io_stats::countWrite(io_stats::kindOf(path_), len);
  fault::afterWrite(path_);
}

uint64_t File::sizeRaw() const {
  io_stats::count(io_stats::Call::SizeQuery, io_stats::kindOf(path_));
  struct stat st {};
  if (fstat(fdOf(handle_), &st) != 0) fail("cannot stat", path_);
  return static_cast<uint64_t>(st.st_size);
}

void File::truncateRaw(uint64_t size) {
  io_stats::count(io_stats::Call::Truncate, io_stats::kindOf(path_));
  if (size > kMaxOffset) fail(EINVAL, "cannot truncate", path_);
  if (ftruncate(fdOf(handle_), static_cast<off_t>(size)) != 0) fail("cannot truncate", path_);
  fault::afterWrite(path_);
}

void File::discardRaw(uint64_t offset, uint64_t length) const {
#ifdef FALLOC_FL_PUNCH_HOLE
  io_stats::count(io_stats::Call::Truncate, io_stats::kindOf(path_));
  if (offset > kMaxOffset || length > kMaxOffset - offset) return;
  // A file system that cannot punch holes keeps the bytes: nothing is lost.
  (void)fallocate(fdOf(handle_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length));
#else
  (void)offset;
  (void)length;
#endif
}

void File::flush() {
  io_stats::count(io_stats::Call::Flush, io_stats::kindOf(path_));
  if (fdatasync(fdOf(handle_)) != 0) fail("cannot flush", path_);
}

void File::startFlushRaw() {
  io_stats::count(io_stats::Call::Flush, io_stats::kindOf(path_));
  // Only a hint: where the system does not offer it, flush() does it all.
  (void)sync_file_range(fdOf(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

int64_t File::modificationTime() const {
  io_stats::count(io_stats::Call::SizeQuery, io_stats::kindOf(path_));
  struct stat st {};
  if (fstat(fdOf(handle_), &st) != 0) fail("cannot stat", path_);
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

namespace {
short lockType(LockKind kind, bool writable) {
  return kind == LockKind::Exclusive && writable ? F_WRLCK : F_RDLCK;
}
}  // namespace

bool File::tryLock(uint64_t offset, uint64_t len, LockKind kind) {
  io_stats::count(io_stats::Call::Lock, io_stats::kindOf(path_));
  checkRange(offset, len, path_);
  return rangeLock(fdOf(handle_), offset, len, lockType(kind, writable_), false, path_);
}

void File::lock(uint64_t offset, uint64_t len, LockKind kind) {
  io_stats::count(io_stats::Call::Lock, io_stats::kindOf(path_));
  checkRange(offset, len, path_);
  rangeLock(fdOf(handle_), offset, len, lockType(kind, writable_), true, path_);
}

void File::unlock(uint64_t offset, uint64_t len) {
  io_stats::count(io_stats::Call::Unlock, io_stats::kindOf(path_));
  checkRange(offset, len, path_);
  rangeLock(fdOf(handle_), offset, len, F_UNLCK, false, path_);
}

}  // namespace platform

/*
 * Implements File over Win32 handles. Opening turns a mode into access, sharing and creation flags
 * and reports failure as a status with a message; the later calls hand system errors to win::fail
 * instead. Reads, writes and locks carry their own offsets, so none of them depends on where the
 * handle's file pointer stands. Traffic is counted through io_stats by the kind of path, and a
 * completed write or truncation ends in fault::afterWrite.
 */
#include "platform/file.h"

#include "platform/fault_hook.h"
#include "platform/io_stats.h"

#include <algorithm>

#include "win_error.h"

namespace platform {
namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The 64-bit offset is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. The
// handle is not opened for overlapped work, so calls given this still finish before they return.
OVERLAPPED at(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

void checkRange(uint64_t len, const std::string& path) {
  if (len == 0) win::fail(ERROR_INVALID_PARAMETER, "invalid lock range on", path);
}

}  // namespace

File::OpenResult File::open(const std::string& path, OpenMode mode) {
  io_stats::count(io_stats::Call::Open, io_stats::kindOf(path));
  OpenResult r;
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD disposition = OPEN_EXISTING;
  bool writable = true;
  switch (mode) {
    case OpenMode::Shared: break;
    // Exclusive opens still let this process rename the file it holds (a
    // rebuild puts its new tables in place that way); nobody else can open it.
    case OpenMode::Exclusive: share = FILE_SHARE_DELETE; break;
    case OpenMode::SharedReadOnly: access = GENERIC_READ; writable = false; break;
    // With share 0 the open fails while another handle to the file is open, even one of this
    // process.
    case OpenMode::ExclusiveReadOnly: access = GENERIC_READ; share = 0; writable = false; break;
    // The share check comes before the truncation, so a file in use elsewhere
    // is refused, not emptied.
    case OpenMode::Create: share = FILE_SHARE_DELETE; disposition = CREATE_ALWAYS; break;
    case OpenMode::OpenOrCreate: share = 0; disposition = OPEN_ALWAYS; break;
  }
  HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    switch (err) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND: r.status = OpenStatus::NotFound; break;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION: r.status = OpenStatus::SharingViolation; break;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT: r.status = OpenStatus::AccessDenied; break;
      default: r.status = OpenStatus::Failed; break;
    }
    r.message = err == ERROR_SHARING_VIOLATION ? "file is in use by another process" : win::errorText(err);
    return r;
  }
  r.file.reset(new File(path, reinterpret_cast<intptr_t>(h), writable));
  r.status = OpenStatus::Ok;
  return r;
}

void File::closeRaw() noexcept { CloseHandle(handleOf(handle_)); }

// Returns fewer bytes than asked at the end of the file instead of failing: 100 bytes at offset
// 950 of a 1000-byte file give 50, and the next pass, at offset 1000, stops the loop.
size_t File::readRaw(uint64_t offset, void* buf, size_t len) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < len) {
    OVERLAPPED ov = at(offset + done);
    // The count is a DWORD, so a pass is capped at 1 GiB; a 3 GiB request takes at least three.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(len - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), p + done, want, &got, &ov)) {
      const DWORD err = GetLastError();
      // A read positioned at or past the end can fail with this code rather than succeed with zero
      // bytes.
      if (err == ERROR_HANDLE_EOF) break;
      win::fail(err, "cannot read", path_);
    }
    if (got == 0) break;
    done += got;
  }
  io_stats::countRead(io_stats::kindOf(path_), done);
  return done;
}

// Writes all len bytes or ends in win::fail, and then the passes before the failure may already be
// in the file.
void File::writeRaw(uint64_t offset, const void* buf, size_t len) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < len) {
    OVERLAPPED ov = at(offset + done);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(len - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handleOf(handle_), p + done, want, &put, &ov)) win::fail(GetLastError(), "cannot write", path_);
    // Success with no bytes written would repeat this pass forever, so it is reported as a full
    // disk.
    if (put == 0) win::fail(ERROR_DISK_FULL, "cannot write", path_);
    done += put;
  }
  io_stats::countWrite(io_stats::kindOf(path_), len);
  fault::afterWrite(path_);
}

uint64_t File::sizeRaw() const {
  io_stats::count(io_stats::Call::SizeQuery, io_stats::kindOf(path_));
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(handleOf(handle_), &n)) win::fail(GetLastError(), "cannot stat", path_);
  return static_cast<uint64_t>(n.QuadPart);
}

// Works in both directions: a size past the end extends the file. Moving the file pointer disturbs
// no read or write here, as those bring their own offsets.
void File::truncateRaw(uint64_t size) {
  io_stats::count(io_stats::Call::Truncate, io_stats::kindOf(path_));
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handleOf(handle_), pos, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(handle_)))
    win::fail(GetLastError(), "cannot truncate", path_);
  fault::afterWrite(path_);
}

// The shadows are not sparse files, so their bytes stay; a later delete
// frees them.
void File::discardRaw(uint64_t, uint64_t) const {}

void File::flush() {
  io_stats::count(io_stats::Call::Flush, io_stats::kindOf(path_));
  if (!FlushFileBuffers(handleOf(handle_))) win::fail(GetLastError(), "cannot flush", path_);
}

void File::startFlushRaw() {}

int64_t File::modificationTime() const {
  io_stats::count(io_stats::Call::SizeQuery, io_stats::kindOf(path_));
  FILETIME written{};
  if (!GetFileTime(handleOf(handle_), nullptr, nullptr, &written)) win::fail(GetLastError(), "cannot stat", path_);
  // 100-nanosecond steps since 1601.
  const int64_t ticks = (int64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  // The subtraction moves the start from 1601 to 1970 and the factor turns steps into nanoseconds:
  // 116444736010000000 ticks become 1000000000, one second.
  return (ticks - 116444736000000000LL) * 100;
}

namespace {

// A read-only File asks for a shared lock, as on POSIX, so that both
// systems behave alike.
DWORD lockFlags(LockKind kind, bool writable, bool wait) {
  DWORD f = kind == LockKind::Exclusive && writable ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  return wait ? f : f | LOCKFILE_FAIL_IMMEDIATELY;
}

}  // namespace

// False means the range is held, possibly by this process itself, since Windows locks also
// conflict between handles of one process. Other errors go to win::fail.
bool File::tryLock(uint64_t offset, uint64_t len, LockKind kind) {
  io_stats::count(io_stats::Call::Lock, io_stats::kindOf(path_));
  checkRange(len, path_);
  OVERLAPPED ov = at(offset);
  if (LockFileEx(handleOf(handle_), lockFlags(kind, writable_, false), 0, static_cast<DWORD>(len),
                 static_cast<DWORD>(len >> 32), &ov))
    return true;
  const DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
  win::fail(err, "cannot lock", path_);
}

void File::lock(uint64_t offset, uint64_t len, LockKind kind) {
  io_stats::count(io_stats::Call::Lock, io_stats::kindOf(path_));
  checkRange(len, path_);
  OVERLAPPED ov = at(offset);
  if (!LockFileEx(handleOf(handle_), lockFlags(kind, writable_, true), 0, static_cast<DWORD>(len),
                  static_cast<DWORD>(len >> 32), &ov))
    win::fail(GetLastError(), "cannot lock", path_);
}

// The range must be exactly one given to lock or tryLock: Windows does not release part of a lock.
void File::unlock(uint64_t offset, uint64_t len) {
  io_stats::count(io_stats::Call::Unlock, io_stats::kindOf(path_));
  checkRange(len, path_);
  OVERLAPPED ov = at(offset);
  if (!UnlockFileEx(handleOf(handle_), 0, static_cast<DWORD>(len), static_cast<DWORD>(len >> 32), &ov)) {
    const DWORD err = GetLastError();
    // Releasing what is not held is a no-op, as on POSIX. Windows reports it
    // as "not locked"; some emulations report a lock violation instead.
    if (err != ERROR_NOT_LOCKED && err != ERROR_LOCK_VIOLATION) win::fail(err, "cannot unlock", path_);
  }
}

}  // namespace platform

/*
 * Handles files and directories by name through the ANSI Win32 calls. Failure shows only in the
 * result, as false or an empty list, and the operations that touch the disk refuse an empty path,
 * except list, which takes it as the current directory.
 */
#include "platform/fs.h"

#include "platform/io_stats.h"

#include <algorithm>

#include "win_error.h"

namespace platform::fs {

bool exists(const std::string& path) {
  return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const std::string& path) {
  if (path.empty()) return false;
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool remove(const std::string& path) { return !path.empty() && DeleteFileA(path.c_str()) != 0; }

// An existing target is replaced. Between volumes the move becomes a copy and a delete, so it is
// not one atomic step there.
bool rename(const std::string& from, const std::string& to) {
  io_stats::count(io_stats::Call::Rename, io_stats::kindOf(to));
  return !from.empty() && !to.empty() &&
         MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

// Nothing is synced here; rename asks for write-through itself.
bool syncDirectory(const std::string&) { return true; }

bool createDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  // An existing directory counts as success, but a plain file of that name does not.
  return GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(path);
}

// Every entry is read and our own matcher decides, so the rules are the same
// as on POSIX (the system's own matcher also tries the short 8.3 names).
std::vector<DirEntry> list(const std::string& directory, std::string_view mask) {
  std::vector<DirEntry> out;
  // An empty directory gives ".\*", and "C:\data\" gives "C:\data\*" without a second separator.
  std::string pattern = directory.empty() ? "." : directory;
  if (!isSeparator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA fd{};
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string_view name(fd.cFileName);
    if (name == "." || name == ".." || !matchesMask(name, mask)) continue;
    DirEntry e;
    e.name = std::string(name);
    e.isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The high half is widened before the shift, so halves 1 and 0 give 4 GiB.
    e.size = e.isDirectory ? 0 : (uint64_t(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow);
    out.push_back(std::move(e));
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// The file system ignores case, so the name needs no matching.
std::string resolvePath(std::string_view name, bool lowerCaseNames) { return nativeName(name, lowerCaseNames); }

}  // namespace platform::fs

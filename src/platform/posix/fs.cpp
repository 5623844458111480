/*
 * Implements the file-system layer on POSIX calls, reporting failure through return values such as
 * false or an empty list. Its main work is finding files whose spelling differs in case from the
 * name asked for: resolvePath normalises the name through nativeName, then walks it component by
 * component, and findWithoutCase scans a directory where the exact spelling is missing. Both that
 * scan and list rely on matchesMask for comparing names. An empty directory string means the
 * current directory when listing, scanning or syncing, whereas an empty path fails elsewhere.
 */
#include "platform/fs.h"

#include "platform/io_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace platform::fs {
namespace {

// Lets unique_ptr close the directory stream on every return path.
struct DirCloser {
  void operator()(DIR* d) const noexcept { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isDots(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

bool sameWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && matchesMask(a, b);  // b holds no wildcards here
}

// The entry of `dir` equal to `name` without regard to case; the smallest in
// byte order when there are several. Empty when none.
std::string findWithoutCase(const std::string& dir, std::string_view name) {
  // matchesMask would treat these characters as wildcards and could pick an unrelated entry, so
  // such a name finds nothing.
  if (name.find_first_of("*?") != std::string_view::npos) return {};
  DirHandle d(opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return {};
  std::string best;
  while (dirent* e = readdir(d.get())) {
    if (isDots(e->d_name)) continue;
    std::string_view n(e->d_name);
    // readdir gives no fixed order; keeping the smallest makes the choice repeatable. With "A.dbf"
    // and "a.dbf" present, "A.dbf" wins.
    if (sameWithoutCase(n, name) && (best.empty() || n < best)) best = n;
  }
  return best;
}

std::string join(const std::string& base, std::string_view part) {
  if (base.empty()) return std::string(part);
  if (base.back() == '/') return base + std::string(part);
  return base + "/" + std::string(part);
}

}  // namespace

// stat follows symbolic links, so a link whose target is missing counts as not existing.
bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool remove(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

bool syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Syncing the directory itself is what makes created or renamed entries durable; syncing a
  // file's data does not cover its name.
  const bool ok = fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool rename(const std::string& from, const std::string& to) {
  // Counted under the target's kind and before the attempt, so failed renames count too.
  io_stats::count(io_stats::Call::Rename, io_stats::kindOf(to));
  return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

bool createDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // EEXIST is also reported when a plain file has the name, hence the second check. An existing
  // directory is success.
  return errno == EEXIST && isDirectory(path);
}

std::vector<DirEntry> list(const std::string& directory, std::string_view mask) {
  std::vector<DirEntry> out;
  DirHandle d(opendir(directory.empty() ? "." : directory.c_str()));
  if (!d) return out;
  // This descriptor belongs to the stream and must not be closed separately.
  const int dfd = dirfd(d.get());
  while (dirent* e = readdir(d.get())) {
    if (isDots(e->d_name) || !matchesMask(e->d_name, mask)) continue;
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st {};
    // Looks the name up relative to the open directory, so no path has to be built. If it fails,
    // as when the entry has just vanished, the name is still listed with the default fields.
    if (fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.size = entry.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::string resolvePath(std::string_view name, bool lowerCaseNames) {
  std::string given = nativeName(name, lowerCaseNames);
  // An exact match wins and avoids scanning directories.
  if (given.empty() || exists(given)) return given;

  // Walk the components; keep each one that exists as spelled, else take the
  // directory entry that matches it without case. Once a component is
  // missing altogether, the rest is kept as given.
  std::string path = given[0] == '/' ? "/" : "";
  size_t pos = 0;
  bool found = true;
  while (pos < given.size()) {
    size_t end = given.find('/', pos);
    if (end == std::string::npos) end = given.size();
    std::string_view part(given.data() + pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    std::string next = join(path, part);
    // For "/data/Sub/x.dbf" with only "/data/SUB" on disk, "data" is kept, "Sub" becomes "SUB",
    // and "x.dbf" is then looked for in "/data/SUB". After a component with no match, `found`
    // stays false and the remaining parts are appended unchanged.
    if (found && part != "." && part != ".." && !exists(next)) {
      std::string match = findWithoutCase(path, part);
      if (match.empty())
        found = false;
      else
        next = join(path, match);
    }
    path = std::move(next);
  }
  // The walk skips empty parts and so drops a trailing separator; it is put back here, except when
  // the path is just "/".
  if (given.back() == '/' && path.back() != '/') path += '/';
  return path;
}

}  // namespace platform::fs

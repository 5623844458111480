#pragma once
// Copies a file for a test to change, on every platform alike.
//
// Two traps of std::filesystem on Windows (mingw-w64's library):
//  - copy_file keeps the source's read-only attribute, and the peer-made
//    fixtures are read-only, so a plain copy could be neither changed nor
//    deleted;
//  - copy_file with overwrite_existing refuses any existing target on the
//    same drive with "File exists": it takes two files for the same one when
//    their device and inode numbers match, and Windows reports inode 0 for
//    every file.
#include <filesystem>

namespace testing_support {

// Copies `from` to `to`, replacing `to` if it exists; the copy is writable.
inline void copyWritable(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  if (fs::exists(to)) {
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(to);
  }
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace testing_support

#pragma once
// File-system queries and name resolution. Names arrive from the table
// engine in the accounting application's form: "\" separators and any case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fs {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True for "\" everywhere and for "/" as well (both separate on Windows too).
constexpr bool isSeparator(char c) noexcept { return c == '\\' || c == '/'; }

bool exists(const std::string& path);       // a file or a directory
bool isDirectory(const std::string& path);
bool remove(const std::string& path);       // a file; false when it could not be removed
bool rename(const std::string& from, const std::string& to);  // replaces `to` if it exists
// Makes the names created, renamed and removed in a directory durable (a
// rename survives a power cut only once its directory is synced). False
// when the directory cannot be synced; nothing to do on Windows, whose
// renames are written through.
bool syncDirectory(const std::string& directory);
// True when the directory exists afterwards (created now or already there).
bool createDirectory(const std::string& path);

struct DirEntry {
  std::string name;  // the name only, without the directory
  bool isDirectory = false;
  uint64_t size = 0;
};

// The entries of `directory` whose names match `mask` ("." and ".." left
// out), sorted by name. An empty or missing directory gives an empty list.
std::vector<DirEntry> list(const std::string& directory, std::string_view mask = "*");

// Windows-style mask match: "*" any run of characters, "?" exactly one,
// letters compared without case (ASCII and Windows-1251 Cyrillic); "*.*"
// matches every name, with or without a dot.
bool matchesMask(std::string_view name, std::string_view mask);

// Byte-based lower case: ASCII A-Z and Windows-1251 А-Я (0xC0-0xDF).
// Ё (0xA8) is left as it is, as the engine's file-name setting does.
char lowerChar(char c) noexcept;
std::string lower(std::string_view s);

// Steps 1 and 2 of resolvePath alone, without asking the file system.
std::string nativeName(std::string_view name, bool lowerCaseNames);

// The file-system path for a name handed to the table engine:
//  1. "\" become the native separator;
//  2. with `lowerCaseNames`, the part after the last separator is lower-cased
//     (directory parts keep their case);
//  3. where the file system distinguishes case and that path does not exist,
//     each component is matched without regard to case against its
//     directory's entries, so files named by the accounting application in
//     any case are found. A component with no match is kept as in step 2.
// Relative names stay relative (to the current directory).
std::string resolvePath(std::string_view name, bool lowerCaseNames);

}  // namespace platform::fs

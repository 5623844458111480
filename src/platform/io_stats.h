#pragma once
// Counters of the program's own file I/O: every system call File and
// fs::rename make, by kind of call and kind of file, and the bytes read and
// written per kind of file. On a file server each call is a network round
// trip, so the calls matter as much as the bytes. Relaxed atomics: several
// threads count at once and only the totals at the end are read.
//
// LEDGER_REBUILD_IO_STATS=1 makes the program print them to standard error
// at the end of a run (printIfRequested).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::io_stats {

enum class Call { Open, Read, Write, SizeQuery, Truncate, Flush, Lock, Unlock, Rename };
inline constexpr size_t kCalls = 9;

// Patch files and the new files of a rebuild are counted apart from the
// tables they change.
enum class FileKind { Table, Index, Memo, Patch, Shadow, Other };
inline constexpr size_t kFileKinds = 6;

// By the name alone: "~rb_*" is a rebuild's new file, "*.patch" a patch
// file, then .dbf, .cdx, .fpt (any case), the rest "other".
FileKind kindOf(std::string_view path) noexcept;
const char* kindName(FileKind kind) noexcept;

void count(Call call, FileKind kind) noexcept;
void countRead(FileKind kind, uint64_t bytes) noexcept;     // one read call and its bytes
void countWrite(FileKind kind, uint64_t bytes) noexcept;    // one write call and its bytes

struct Totals {
  std::array<std::array<uint64_t, kCalls>, kFileKinds> calls{};
  std::array<uint64_t, kFileKinds> bytesRead{}, bytesWritten{};
};
Totals totals() noexcept;
// What happened since `before`.
Totals since(const Totals& before) noexcept;

// One line per kind of file that saw any call, such as
// "io dbf: opens 3, reads 120 (1.5 MiB), writes 40 (20.0 KiB), locks 2, unlocks 2".
std::string report(const Totals& t);
// Prints report(totals()) to standard error when LEDGER_REBUILD_IO_STATS is 1.
void printIfRequested();

}  // namespace platform::io_stats

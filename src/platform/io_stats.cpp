/*
 * Tallies file calls and bytes in process-wide atomic counters and turns them into text. A caller
 * classifies a path with kindOf, then passes the kind to count, countRead or countWrite, which add
 * to that kind's slot. totals copies the counters into a plain Totals, since subtracts an earlier
 * copy from a fresh one, and report formats either result. Enum values serve directly as array
 * indexes, so the order of the enumerators, the array sizes and the name table must stay in step.
 */
#include "platform/io_stats.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::io_stats {
namespace {

// One cache line per kind of file, so threads busy with different files do
// not contend.
struct alignas(64) KindCounters {
  std::atomic<uint64_t> calls[kCalls];
  std::atomic<uint64_t> bytesRead, bytesWritten;
};
// Static storage starts these at zero, so counting needs no set-up call.
KindCounters counters[kFileKinds];

KindCounters& of(FileKind kind) noexcept { return counters[static_cast<size_t>(kind)]; }

char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `s` is folded, so `tail` must be given in lower case.
bool endsWithNoCase(std::string_view s, std::string_view tail) noexcept {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (lowerAscii(s[s.size() - tail.size() + i]) != tail[i]) return false;
  return true;
}

// Indexed by Call, so a new enumerator needs its name at the same position.
const char* const kCallNames[kCalls] = {"opens",     "reads",   "writes", "sizes",   "truncations",
                                        "flushes",   "locks",   "unlocks", "renames"};

// Switches unit at 1024 and at 1024 * 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB".
void appendBytes(std::string& out, uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  out += buf;
}

}  // namespace

// The order of the tests decides names that fit two kinds: "~rb_a.patch" is Patch, while
// "~rb_a.dbf" is Shadow and not Table. The "~rb_" prefix is compared exactly, the extensions
// without ASCII case.
FileKind kindOf(std::string_view path) noexcept {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (endsWithNoCase(name, ".patch")) return FileKind::Patch;
  if (name.size() >= 4 && name.substr(0, 4) == "~rb_") return FileKind::Shadow;
  if (endsWithNoCase(name, ".dbf")) return FileKind::Table;
  if (endsWithNoCase(name, ".cdx")) return FileKind::Index;
  if (endsWithNoCase(name, ".fpt")) return FileKind::Memo;
  return FileKind::Other;
}

const char* kindName(FileKind kind) noexcept {
  switch (kind) {
    case FileKind::Table: return "dbf";
    case FileKind::Index: return "cdx";
    case FileKind::Memo: return "fpt";
    case FileKind::Patch: return "patch";
    case FileKind::Shadow: return "new files";
    case FileKind::Other: return "other";
  }
  return "other";
}

void count(Call call, FileKind kind) noexcept {
  of(kind).calls[static_cast<size_t>(call)].fetch_add(1, std::memory_order_relaxed);
}

void countRead(FileKind kind, uint64_t bytes) noexcept {
  // The call is counted even when `bytes` is 0, as for a read at the end of a file.
  count(Call::Read, kind);
  of(kind).bytesRead.fetch_add(bytes, std::memory_order_relaxed);
}

void countWrite(FileKind kind, uint64_t bytes) noexcept {
  count(Call::Write, kind);
  of(kind).bytesWritten.fetch_add(bytes, std::memory_order_relaxed);
}

// The loads are separate, so counts made meanwhile by other threads may be partly included.
Totals totals() noexcept {
  Totals t;
  for (size_t k = 0; k < kFileKinds; ++k) {
    for (size_t c = 0; c < kCalls; ++c) t.calls[k][c] = counters[k].calls[c].load(std::memory_order_relaxed);
    t.bytesRead[k] = counters[k].bytesRead.load(std::memory_order_relaxed);
    t.bytesWritten[k] = counters[k].bytesWritten.load(std::memory_order_relaxed);
  }
  return t;
}

Totals since(const Totals& before) noexcept {
  Totals t = totals();
  for (size_t k = 0; k < kFileKinds; ++k) {
    // Unsigned subtraction: `before` must be an earlier result of totals(), or the differences
    // wrap around.
    for (size_t c = 0; c < kCalls; ++c) t.calls[k][c] -= before.calls[k][c];
    t.bytesRead[k] -= before.bytesRead[k];
    t.bytesWritten[k] -= before.bytesWritten[k];
  }
  return t;
}

std::string report(const Totals& t) {
  std::string out;
  for (size_t k = 0; k < kFileKinds; ++k) {
    std::string line;
    for (size_t c = 0; c < kCalls; ++c) {
      const uint64_t n = t.calls[k][c];
      if (n == 0) continue;
      line += line.empty() ? "" : ", ";
      line += std::string(kCallNames[c]) + " " + std::to_string(n);
      const auto call = static_cast<Call>(c);
      if (call == Call::Read || call == Call::Write) {
        line += " (";
        appendBytes(line, call == Call::Read ? t.bytesRead[k] : t.bytesWritten[k]);
        line += ")";
      }
    }
    // A kind with no calls leaves `line` empty and gets no output, so an idle run reports an empty
    // string.
    if (!line.empty()) out += std::string("io ") + kindName(static_cast<FileKind>(k)) + ": " + line + "\n";
  }
  return out;
}

void printIfRequested() {
  const char* setting = std::getenv("LEDGER_REBUILD_IO_STATS");
  // Any value other than exactly "1", or no value, prints nothing.
  if (!setting || std::strcmp(setting, "1") != 0) return;
  const std::string text = report(totals());
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace platform::io_stats

#pragma once
// The run log: ini/rebuild.log in the databank, a few lines of UTF-8 per run
// of the program, for whoever looks after the office's runs afterwards (the
// application starts night runs with no console to read).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace app {

// What one run did, as far as it got.
struct RunRecord {
  platform::LocalDateTime started{};
  std::string databank{};  // the directory argument as given
  bool fullRequested = false;
  // Filled once the ledger step has run: empty when it did not get so far.
  std::string kind{};     // "full rebuild from 2024-01-01", "incremental rebuild from ...", "no rebuild needed"
  bool rebuilt = false;   // a rebuild ran: its counts belong in the log
  bool repaired = false;  // the run repaired one that had not finished
  uint64_t operations = 0;
  uint64_t rowsAdded = 0;
  // A run that wrote only its changes counts them instead.
  bool changesCounted = false;
  uint64_t appended = 0, rewritten = 0, recycled = 0, deleted = 0;
  double seconds = 0;
  int exitCode = 0;
  std::string error{};    // the line printed on standard error, if any
};

// "2026-12-18 15:40:12 start: /data/bank/ (full rebuild requested), version 1.0.0"
std::string runStartLine(const RunRecord& run, std::string_view version);
// "2026-12-18 15:40:15 exit 1 after 3.2 s: full rebuild from 2024-01-01,
//  400 operations posted, 12345 ledger rows added", or for a run that
//  wrote only its changes "..., ledger rows: 10 appended, 200 rewritten,
//  3 recycled, 4 deleted"; with the error appended
// when there was one. Stamped with `now`.
std::string runEndLine(const RunRecord& run, const platform::LocalDateTime& now);

// The log grows to at most this many bytes; a line that would take it past
// renames it to rebuild.log.1 (replacing an older copy) and starts a new one.
inline constexpr uint64_t kRunLogLimit = 512 * 1024;

// Appends `lines` (each ending in a newline) to the log at `path`. Best
// effort: a log that cannot be written (held by another run for more than a
// second, a read-only folder, a full disk) is left as it is and false comes
// back; it never throws.
bool appendToRunLog(const std::string& path, std::string_view lines, uint64_t limit = kRunLogLimit);

}  // namespace app

#include "app/run_log.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/file.h"
#include "platform/fs.h"

namespace app {

namespace {

std::string stamp(const platform::LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

// Another run appending at the same moment holds the file for a few
// milliseconds; one that holds it longer is not waited for.
std::unique_ptr<platform::File> openLog(const std::string& path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    platform::File::OpenResult r = platform::File::open(path, platform::OpenMode::OpenOrCreate);
    if (r) return std::move(r.file);
    if (r.status != platform::OpenStatus::SharingViolation) return nullptr;
    platform::sleepMilliseconds(20);
  }
  return nullptr;
}

}  // namespace

std::string runStartLine(const RunRecord& run, std::string_view version) {
  std::string line = stamp(run.started) + " start: " + run.databank;
  if (run.fullRequested) line += " (full rebuild requested)";
  line += ", version ";
  line += version;
  return line + "\n";
}

std::string runEndLine(const RunRecord& run, const platform::LocalDateTime& now) {
  char head[96];
  std::snprintf(head, sizeof head, " exit %d after %.1f s", run.exitCode, run.seconds);
  std::string line = stamp(now) + head;
  std::string what;
  if (run.repaired) what = "repair of an interrupted run, ";
  what += run.kind.empty() ? std::string("no rebuild") : run.kind;
  if (run.rebuilt && run.exitCode == 1) {
    what += ", " + std::to_string(run.operations) + " operations posted, ";
    if (run.changesCounted)
      what += "ledger rows: " + std::to_string(run.appended) + " appended, " + std::to_string(run.rewritten) +
              " rewritten, " + std::to_string(run.recycled) + " recycled, " + std::to_string(run.deleted) + " deleted";
    else
      what += std::to_string(run.rowsAdded) + " ledger rows added";
  }
  line += ": " + what;
  if (!run.error.empty()) line += "; error: " + run.error;
  return line + "\n";
}

bool appendToRunLog(const std::string& path, std::string_view lines, uint64_t limit) {
  try {
    std::unique_ptr<platform::File> log = openLog(path);
    if (!log) return false;
    uint64_t size = log->size();
    if (size > 0 && size + lines.size() > limit) {
      // A rename that fails (another run opened the log just now) leaves
      // the lines to go to the full log: one run's lines over the limit.
      log.reset();
      platform::fs::rename(path, path + ".1");
      log = openLog(path);
      if (!log) return false;
      size = log->size();
    }
    log->writeAt(size, lines.data(), lines.size());
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace app

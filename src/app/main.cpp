// The program: ledger-rebuild DIR [FULL], or --help, or --version
//
// Rebuilds the ledger of the databank in DIR; a second argument that is not
// blank requests a full rebuild. Exit codes:
//   1    start-up succeeded and the ledger was opened (rebuilt or up to date)
//   300  no DIR given, or the ledger is held by another process
//   301  the period start CURR_BEG is missing in ini\global_v.dbf
//   2    the table engine stopped the run (a missing or damaged file, an
//        index that does not match its table, a missing order, a row that
//        stayed locked, memory refused); one line on standard error names
//        the file and the fault
//   3    an unexpected internal error, also reported on standard error
//   4    stopped from outside (Ctrl+C, termination, the console window
//        closed) at a safe point, or by the watchdog at once where no safe
//        point came within a second; one line says so. The next run
//        repairs what the stopped run left.
// On Windows the codes are returned whole. Where the exit status carries
// only 0-255 (POSIX) the system reduces them modulo 256: 300 reaches the
// shell as 44 and 301 as 45; 1, 2 and 3 are unchanged.
//
// Every run with a databank appends its start and its outcome to the run
// log, ini/rebuild.log (src/app/run_log.h).
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/run_log.h"
#include "app/startup.h"
#include "ledger/FMain.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/io_stats.h"
#include "tables/console_text.h"
#include "tables/rt.h"
#include "tables/util.h"
#include "version.h"
#include "xbase/core/codepage.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"

namespace {

constexpr int kEngineError = 2;
constexpr int kInternalError = 3;
constexpr int kInterrupted = platform::interrupt::kStoppedExitCode;
constexpr auto& kStoppedLine = OEM("Расчет банка данных прерван");

constexpr const char* kUsage =
    "Usage: ledger-rebuild DIR [FULL]\n"
    "       ledger-rebuild --help | --version\n"
    "\n"
    "Rebuilds the ledger of the accounting databank in DIR from its operations\n"
    "journal, chart of accounts and opening balances. DIR ends with its separator\n"
    "(\"/data/bank/\"); \"@\" stands for a blank. FULL, any text that is not blank,\n"
    "asks for a full rebuild; without it only the months since the first change\n"
    "the application marked are rebuilt, or nothing when nothing changed.\n"
    "\n"
    "Exit codes: 1 done; 2 stopped on an error (one line on standard error names\n"
    "the file); 3 internal error; 4 stopped from outside (Ctrl+C); 300 no DIR, or\n"
    "another rebuild is running, or the ledger is held exclusively; 301 the period\n"
    "start is missing in ini/global_v.dbf. Each run is recorded in ini/rebuild.log.\n";

bool blankArgument(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The run log of this run: where it goes once the databank is known, and
// what it says.
struct RunLogging {
  app::RunRecord record;
  std::string path;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

  // The databank's ini folder, named as the rebuild names it; without one
  // there is no log.
  void open(tables::Rt& rt, const std::string& directory) {
    const std::string databank = app::PATHS(rt, directory);
    const std::string ini = platform::fs::resolvePath(databank + "ini", false);
    if (!platform::fs::isDirectory(ini)) return;
    path = platform::fs::resolvePath(databank + "ini\\rebuild.log", true);
    app::appendToRunLog(path, app::runStartLine(record, LEDGER_VERSION));
  }

  // What the ledger step did, read from its state before the run context goes.
  void noteLedger(tables::Rt& rt) noexcept {
    const ledger::LedgerState& st = ledger::state(rt);
    record.repaired = st.recovering;
    if (!st.summary.rebuilt) return;
    record.rebuilt = true;
    record.kind = std::string(st.summary.full ? "full" : "incremental") + " rebuild from " +
                  xbase::dtos(st.summary.from).insert(6, "-").insert(4, "-");
    record.operations = st.summary.operations;
    record.rowsAdded = st.summary.rowsAdded;
    record.changesCounted = st.summary.counted;
    record.appended = st.summary.appended;
    record.rewritten = st.summary.rewritten;
    record.recycled = st.summary.recycled;
    record.deleted = st.summary.deleted;
  }

  void close(int exitCode) noexcept {
    if (path.empty()) return;
    record.exitCode = exitCode;
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (record.kind.empty() && exitCode == 1) record.kind = "no rebuild needed";
    if (record.kind.empty() && exitCode == 300)
      record.kind = "not run: another rebuild holds the databank, or the ledger is held exclusively";
    if (record.kind.empty() && exitCode == 301)
      record.kind = "not run: the period start CURR_BEG is missing in ini/global_v.dbf";
    try {
      app::appendToRunLog(path, app::runEndLine(record, platform::localNow()));
    } catch (...) {  // a run that cannot write its log has still run
    }
  }
};

// MAIN: start-up, then run control; the status is the exit code.
int runMain(tables::Rt& rt, const std::optional<std::string>& directory, const std::optional<std::string>& full,
            RunLogging& log) {
  struct NoteLedger {
    tables::Rt& rt;
    RunLogging& log;
    ~NoteLedger() { log.noteLedger(rt); }
  } noteLedger{rt, log};
  try {
    if (directory) log.open(rt, *directory);
    int status = app::INIVELT(rt, directory);
    if (status == app::kStartupReady) {
      const bool fullRebuild = full && !blankArgument(*full);
      status = ledger::OPENLEDGER(rt, fullRebuild) ? 1 : 300;
    }
    return status;
  } catch (const tables::Interrupted&) {
    // Nothing more is written to the databank: the files are as a safe
    // point left them, the journal tells the next run to repair, and
    // closing the tables would first write out every index change queued
    // so far.
    rt.console.newLine(kStoppedLine);
    std::fflush(stdout);
    log.noteLedger(rt);
    log.record.error = "stopped from outside";
    log.close(kInterrupted);
    platform::interrupt::done();
    platform::io_stats::printIfRequested();
    std::_Exit(kInterrupted);
  } catch (const std::bad_alloc&) {
    // The engine's error, so that it ends the run as a refused write does:
    // the next run repairs what this one left.
    std::string step = tables::oemToUtf8(rt.console.lastLine());
    step.erase(step.find_last_not_of(" .") + 1);
    throw xbase::Error("rebuild", directory.value_or(""),
                       "out of memory" + (step.empty() ? std::string() : " at \"" + step + "\"") +
                           ": the run needs more memory than the system gives it");
  }
}

void report(RunLogging& log, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "ledger-rebuild: %s\n", what.c_str());
  std::fflush(stderr);
  log.record.error = what;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("ledger-rebuild %s (commit %s)\n", LEDGER_VERSION, LEDGER_COMMIT);
    return 0;
  }
  std::optional<std::string> directory, full;
  if (argc > 1) directory = argv[1];
  if (argc > 2) full = argv[2];
  platform::interrupt::setStopLine(tables::Console::asWritten("\r\n" + std::string(std::string_view(kStoppedLine))));
  platform::interrupt::watch();
  struct Done {
    ~Done() { platform::interrupt::done(); }
  } done;
  RunLogging log;
  log.record.started = platform::localNow();
  if (directory) log.record.databank = *directory;
  log.record.fullRequested = full && !blankArgument(*full);
  int code = kInternalError;
  try {
    tables::Rt rt;
    if (!rt.engine.indexDriver()) rt.engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    code = runMain(rt, directory, full, log);
  } catch (const xbase::Error& e) {
    report(log, e.what());
    code = kEngineError;
  } catch (const std::system_error& e) {
    // A read or write the system refused (a full disk, a lost share): the
    // message names the file.
    report(log, e.what());
    code = kEngineError;
  } catch (const std::exception& e) {
    report(log, std::string("internal error: ") + e.what());
    code = kInternalError;
  } catch (...) {
    report(log, "internal error");
    code = kInternalError;
  }
  log.close(code);
  platform::io_stats::printIfRequested();
  return code;
}

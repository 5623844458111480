// The program: ledger-rebuild DIR [FULL]
//
// Rebuilds the ledger of the databank in DIR; a second argument that is not
// blank requests a full rebuild. Exit codes:
//   1    start-up succeeded and the ledger was opened (rebuilt or up to date)
//   300  no DIR given, or the ledger is held by another process
//   301  the period start CURR_BEG is missing in ini\global_v.dbf
//   2    the table engine stopped the run (a missing or damaged file, a
//        missing order, a row that stayed locked); one line on standard
//        error names the file and the fault
//   3    an unexpected internal error, also reported on standard error
//   4    stopped from outside (Ctrl+C, termination, the console window
//        closed) at a safe point; one line says so. The next run repairs
//        what the stopped run left.
// On Windows the codes are returned whole. Where the exit status carries
// only 0-255 (POSIX) the system reduces them modulo 256: 300 reaches the
// shell as 44 and 301 as 45; 1, 2 and 3 are unchanged.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/startup.h"
#include "ledger/FMain.h"
#include "platform/interrupt.h"
#include "tables/rt.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/error.h"

namespace {

constexpr int kEngineError = 2;
constexpr int kInternalError = 3;
constexpr int kInterrupted = 4;

bool blankArgument(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// MAIN: start-up, then run control; the status is the exit code.
int runMain(tables::Rt& rt, const std::optional<std::string>& directory, const std::optional<std::string>& full) {
  try {
    int status = app::INIVELT(rt, directory);
    if (status == app::kStartupReady) {
      const bool fullRebuild = full && !blankArgument(*full);
      status = ledger::OPENLEDGER(rt, fullRebuild) ? 1 : 300;
    }
    return status;
  } catch (const tables::Interrupted&) {
    // Nothing more is written: the files are as a safe point left them, the
    // journal tells the next run to repair, and closing the tables would
    // first write out every index change queued so far.
    rt.console.newLine(OEM("Расчет банка данных прерван"));
    std::fflush(stdout);
    platform::interrupt::done();
    std::_Exit(kInterrupted);
  }
}

void report(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "ledger-rebuild: %s\n", what);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> directory, full;
  if (argc > 1) directory = argv[1];
  if (argc > 2) full = argv[2];
  platform::interrupt::watch();
  struct Done {
    ~Done() { platform::interrupt::done(); }
  } done;
  try {
    tables::Rt rt;
    if (!rt.engine.indexDriver()) rt.engine.setIndexDriver(std::make_unique<xbase::CdxIndexDriver>());
    return runMain(rt, directory, full);
  } catch (const xbase::Error& e) {
    report(e.what());
    return kEngineError;
  } catch (const std::system_error& e) {
    // A read or write the system refused (a full disk, a lost share): the
    // message names the file.
    report(e.what());
    return kEngineError;
  } catch (const std::exception& e) {
    report((std::string("internal error: ") + e.what()).c_str());
    return kInternalError;
  } catch (...) {
    report("internal error");
    return kInternalError;
  }
}

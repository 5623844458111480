#pragma once
// A fault hook for the tests of interrupted runs, compiled into the program
// and inert unless LEDGER_REBUILD_FAULT is set. Armed, it kills the process
// on the spot, with no clean-up at all, as a power cut or a kill would:
//
//   abort-after-write:N     after the N-th write (or truncation) of a file
//                           whose name contains "ledger"
//   abort-at:STEP[:N]       at the N-th time (default 1) the run passes the
//                           named step (see fault::step callers)
//   stall-at:STEP[:N]       there, instead, prints "stalled at STEP" on a
//                           line of its own and never goes on, meeting no
//                           safe point (a run stuck in a loop): only the
//                           stop watchdog or a kill ends it
//
// and one more that only pauses the run, for tests that act beside it at a
// known point:
//
//   wait-at:STEP:PATH       the first time the run passes the named step it
//                           creates PATH.reached, writes the line
//                           "wait-at STEP" to standard output, and waits
//                           until PATH exists (killing itself after ten
//                           minutes, a test gone astray)
#include <string>
#include <string_view>

namespace platform::fault {

// Called by File after every write and truncation.
void afterWrite(const std::string& path);
// Called at the named points of a run.
void step(std::string_view name);
// Kills this process at once, as an outside kill would.
[[noreturn]] void killNow();

}  // namespace platform::fault

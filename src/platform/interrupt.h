#pragma once
// Requests to stop from outside: Ctrl+C, termination and hang-up signals on
// POSIX; the console's control events (Ctrl+C, Ctrl+Break, closing the
// window, logging off, shutting down) on Windows. The run looks at the flag
// at its safe points and stops there. A watchdog makes sure it stops even
// where it meets no safe point: when none is reached within about a second
// of the first request, it writes the stop line itself and ends the process
// at once, with the exit code a stop at a safe point gives, as a kill would
// (the run journal makes that safe). A further request changes nothing: the
// second counts from the first.
#include <string>

namespace platform::interrupt {

// The exit code of a run stopped from outside.
inline constexpr int kStoppedExitCode = 4;

// Installs the handlers and starts the watchdog; before this call the
// system's defaults apply.
void watch();
// The bytes the watchdog writes to standard output when it ends the process
// (the stop line as the console would show it).
void setStopLine(std::string bytes);
// Whether a stop was requested.
bool requested() noexcept;
// Called by a safe point that saw the request and stops the run now: the
// watchdog gives the stop another second before it ends the process itself.
void stopping() noexcept;
// While one lives on any thread, the watchdog lets the run be: a step that
// must not be cut short (putting a table's changes in place, which is
// short) finishes first, and the watchdog's second counts from its end.
class UncutStep {
 public:
  UncutStep() noexcept;
  ~UncutStep();
  UncutStep(const UncutStep&) = delete;
  UncutStep& operator=(const UncutStep&) = delete;
};
// For the watchdogs: returns once no step is under way and a second has
// passed since the last one ended.
void waitOutUncutSteps() noexcept;
// Called as the process ends: on Windows, a handler of the closing, logoff
// and shutdown events waits for this before it lets the system end the
// process, so that the run finishes stopping first.
void done() noexcept;

}  // namespace platform::interrupt

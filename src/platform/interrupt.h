#pragma once
// Requests to stop from outside: Ctrl+C, termination and hang-up signals on
// POSIX; the console's control events (Ctrl+C, Ctrl+Break, closing the
// window, logging off, shutting down) on Windows. The run looks at the flag
// at its safe points and stops there.
namespace platform::interrupt {

// Installs the handlers; before this call the system's defaults apply.
void watch();
// Whether a stop was requested.
bool requested() noexcept;
// Called as the process ends: on Windows, a handler of the closing, logoff
// and shutdown events waits for this before it lets the system end the
// process, so that the run finishes stopping first.
void done() noexcept;

}  // namespace platform::interrupt

#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace platform::interrupt {

namespace {

std::atomic<bool> flag{false};
std::atomic<bool> stopSeen{false};
HANDLE finished = nullptr;
std::mutex lineMutex;
std::string stopLine;

// Waits up to `ms` for the run to finish; with `untilStop`, only until a
// safe point says it stops. True when the run finished.
bool waitForRun(DWORD ms, bool untilStop) {
  for (DWORD waited = 0; waited < ms; waited += 10) {
    if (untilStop && stopSeen.load()) return false;
    if (WaitForSingleObject(finished, 10) == WAIT_OBJECT_0) return true;
  }
  return false;
}

// The watchdog's end: the stop line, then the process ends at once, as
// TerminateProcess from outside would end it.
[[noreturn]] void endNow() {
  {
    std::lock_guard lock(lineMutex);
    DWORD written = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && !stopLine.empty())
      WriteFile(out, stopLine.data(), static_cast<DWORD>(stopLine.size()), &written, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), kStoppedExitCode);
  ExitProcess(kStoppedExitCode);
}

// The system runs each event's handler on a thread of its own: the handler
// is the watchdog. The first request counts; a later one waits no longer.
BOOL WINAPI onControl(DWORD event) {
  static std::atomic<ULONGLONG> firstAt{0};
  flag = true;
  if (!finished) return TRUE;
  ULONGLONG none = 0;
  firstAt.compare_exchange_strong(none, GetTickCount64());
  const ULONGLONG elapsed = GetTickCount64() - firstAt.load();
  const DWORD left = elapsed >= 1000 ? 0 : static_cast<DWORD>(1000 - elapsed);
  bool ended = waitForRun(left, true);
  // A safe point that took the request ends the process itself, at once;
  // another second is the backstop should that end get stuck.
  if (!ended && stopSeen.load()) ended = waitForRun(1000, false);
  if (!ended) {
    waitOutUncutSteps();
    endNow();
  }
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns; the process is
      // ending with the run's own exit code, and returning would race it
      // and could end it with the system's.
      Sleep(INFINITE);
      return TRUE;
    default: return TRUE;
  }
}

}  // namespace

void watch() {
  if (!finished) finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

void setStopLine(std::string bytes) {
  std::lock_guard lock(lineMutex);
  stopLine = std::move(bytes);
}

bool requested() noexcept { return flag.load(); }

void stopping() noexcept { stopSeen = true; }

void done() noexcept {
  if (finished) SetEvent(finished);
}

}  // namespace platform::interrupt

#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace platform::interrupt {

namespace {

std::atomic<bool> flag{false};
HANDLE finished = nullptr;

BOOL WINAPI onControl(DWORD event) {
  flag = true;
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process once this returns: wait (the system
      // allows a few seconds) until the run has stopped at a safe point.
      // Once it has, the process is ending with the run's own exit code;
      // returning would race it and could end it with the system's.
      if (finished && WaitForSingleObject(finished, 4500) == WAIT_OBJECT_0) Sleep(INFINITE);
      return TRUE;
    default: return TRUE;
  }
}

}  // namespace

void watch() {
  if (!finished) finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

bool requested() noexcept { return flag.load(); }

void done() noexcept {
  if (finished) SetEvent(finished);
}

}  // namespace platform::interrupt

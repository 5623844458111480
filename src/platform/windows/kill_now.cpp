/*
 * Ends the process at once with code 137, without normal cleanup.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/fault_hook.h"

namespace platform::fault {

void killNow() {
  TerminateProcess(GetCurrentProcess(), 137);
  std::_Exit(137);
}

}  // namespace platform::fault

/*
 * Ends the process at once by SIGKILL, which no handler intercepts.
 */
#include <csignal>
#include <cstdlib>

#include "platform/fault_hook.h"

namespace platform::fault {

void killNow() {
  raise(SIGKILL);
  std::_Exit(137);
}

}  // namespace platform::fault

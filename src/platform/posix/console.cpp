#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

void consoleWrite(std::string_view bytes) {
  std::fflush(stdout);  // keep order with anything written through stdio
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or full output is not the run's concern
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace platform

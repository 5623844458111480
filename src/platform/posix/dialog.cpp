#include "platform/dialog.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

// No window system: the message goes to standard error and nobody is waited for.
void messageBox(std::string_view text, std::string_view /*caption*/) {
  std::string line(text);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace platform

/*
 * Finds the temporary directory, with a trailing slash, and the path of the running program.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

std::string tempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string programPath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts silently and adds no terminator, so only a count below the buffer size proves
    // the path whole.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);  // possibly cut short: try again with more room
  }
}

}  // namespace platform

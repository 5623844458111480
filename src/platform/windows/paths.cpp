/*
 * Finds the temporary directory, with a trailing separator, and the path of the running program;
 * both return an empty string on failure.
 */
#include "platform/paths.h"

#include <vector>

#include "win_error.h"

namespace platform {

std::string tempDirectory() {
  char buf[MAX_PATH + 2];
  const DWORD n = GetTempPathA(sizeof buf, buf);
  // When the buffer is too small the result is the size needed, not a length written.
  if (n == 0 || n >= sizeof buf) return {};
  std::string dir(buf, n);
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

std::string programPath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut short: try again with more room
  }
}

}  // namespace platform

#include "platform/console.h"

#include <cstdio>

#include "win_error.h"

namespace platform {

// WriteFile passes the bytes through untouched: no newline translation as
// the C runtime's text mode would do.
void consoleWrite(std::string_view bytes) {
  std::fflush(stdout);  // keep order with anything written through stdio
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD put = 0;
    const DWORD want = left > 0x10000 ? 0x10000 : static_cast<DWORD>(left);
    if (!WriteFile(h, p, want, &put, nullptr) || put == 0) return;
    p += put;
    left -= put;
  }
}

bool stdoutIsTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform

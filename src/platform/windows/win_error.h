/*
 * Turns Win32 error codes into readable text and into exceptions that name the action and the
 * path.
 */
#pragma once
// Windows error texts and exceptions for the platform implementation.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <system_error>

namespace platform::win {

inline std::string errorText(DWORD code) {
  // FormatMessageA allocates the buffer itself and stores its address here, hence the cast below
  // and the LocalFree afterwards.
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
  std::string s = n && buf ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

[[noreturn]] inline void fail(DWORD code, const std::string& what, const std::string& path) {
  // The system category keeps the Win32 code readable from the exception's code().
  throw std::system_error(static_cast<int>(code), std::system_category(), what + " " + path);
}

}  // namespace platform::win

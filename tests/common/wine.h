#pragma once
// Tells whether a test runs under Wine rather than Windows. Wine differs from
// Windows in a few details (for example, reading a byte range that another
// process has locked succeeds there); a test of exactly such a detail skips
// under Wine with SKIP_UNDER_WINE instead of weakening its assertion.
#include <optional>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace testing_support {

// The Wine version ("8.0"), or nothing on Windows and on other platforms.
// Wine's ntdll exports wine_get_version; Windows' does not.
inline std::optional<std::string> wineVersion() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  FARPROC proc = GetProcAddress(ntdll, "wine_get_version");
  if (proc == nullptr) return std::nullopt;
  using VersionFn = const char* (*)();
  auto fn = reinterpret_cast<VersionFn>(reinterpret_cast<void (*)()>(proc));
  const char* v = fn();
  return std::string(v != nullptr ? v : "?");
#else
  return std::nullopt;
#endif
}

inline bool runningUnderWine() { return wineVersion().has_value(); }

}  // namespace testing_support

// Skips the current test under Wine, naming the Wine version and the reason.
#define SKIP_UNDER_WINE(reason)                                              \
  do {                                                                       \
    if (auto wine_version_ = ::testing_support::wineVersion())               \
      GTEST_SKIP() << "Wine " << *wine_version_ << " differs from Windows: " \
                   << (reason);                                              \
  } while (0)

// Ends with the exit code given as its argument, or crashes on "crash", so
// the tests can see what reaches a parent process and the test runner.
#include <cstdlib>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "0";
  if (what == "crash") {
#ifdef _WIN32
    // An unhandled access violation, which is what a crash looks like to
    // Wine's debugger hook.
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
    std::abort();
  }
  return std::atoi(what.c_str());
}

#pragma once
// Runs a program to its end and returns its whole exit code, as the parent
// process sees it. On Windows that is GetExitCodeProcess, so codes above 255
// (300, 301) arrive intact, even under Wine, where a Linux shell would only
// see the low byte. On POSIX the status carries 0..255 and a program killed
// by a signal reads as 128 + the signal number, as in a shell.
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
extern char** environ;
#endif

namespace testing_support {

#ifdef _WIN32
// CreateProcessA with the same arguments, tried up to three times. Under
// Wine a start very rarely fails on a busy machine (seen once in a few
// thousand starts, at the start of a suite run); the tests are about the
// started program, not about that. Returns 0, or the last start's error.
inline DWORD startProcess(const char* application, std::string& commandLine, BOOL inheritHandles,
                          STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
  DWORD error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessA(application, commandLine.data(), nullptr, nullptr, inheritHandles, 0, nullptr, nullptr,
                       &startup, &process))
      return 0;
    error = GetLastError();
    Sleep(200);
  }
  return error;
}

// One argument quoted so that the C runtime's parser gives it back unchanged:
// backslashes double only where a quote follows them.
inline std::string quoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}
#endif

// Throws std::runtime_error when the program cannot be started at all.
inline int runProgram(const std::string& program, const std::vector<std::string>& args = {}) {
#ifdef _WIN32
  std::string cmd = quoteWindowsArgument(program);
  for (const auto& a : args) cmd += " " + quoteWindowsArgument(a);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (const DWORD error = startProcess(program.c_str(), cmd, FALSE, si, pi))
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL got = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!got) throw std::runtime_error("no exit code from " + program);
  return static_cast<int>(code);
#else
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ))
    throw std::runtime_error("cannot start " + program + " (errno " + std::to_string(err) + ")");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
#endif
}

}  // namespace testing_support

#pragma once
// Runs a program to its end with its standard output and standard error
// captured in files, optionally killing it at a time limit, and returns its
// whole exit code (see run_program.h) with the bytes it wrote.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/run_program.h"
#include "common/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace testing_support {

struct CapturedRun {
  int exitCode = -1;
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
  bool timedOut = false;  // still running at the time limit, and killed
};

inline std::string capturedBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Throws std::runtime_error when the program is missing or cannot be started.
inline CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& args,
                               std::optional<std::chrono::seconds> limit = std::nullopt) {
  if (program.empty() || !std::filesystem::exists(program)) throw std::runtime_error(program + " is not built");
  TempDir capture;
  const std::string outPath = capture.file("out.txt"), errPath = capture.file("err.txt");
  CapturedRun r;
#ifdef _WIN32
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  std::string cmd = quoteWindowsArgument(program);
  for (const auto& a : args) cmd += " " + quoteWindowsArgument(a);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const DWORD startError = startProcess(program.c_str(), cmd, TRUE, si, pi);
  CloseHandle(out);
  CloseHandle(err);
  if (startError) throw std::runtime_error("cannot start " + program + " (error " + std::to_string(startError) + ")");
  CloseHandle(pi.hThread);
  const DWORD wait = limit ? static_cast<DWORD>(std::chrono::milliseconds(*limit).count()) : INFINITE;
  if (WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    r.timedOut = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  r.exitCode = static_cast<int>(code);
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  // A watchdog kills the child at the time limit. The end is awaited without
  // reaping the child first, so that its process id stays its own until
  // the watchdog has been told.
  struct Watchdog {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
  } dog;
  std::thread watchdog;
  if (limit) {
    watchdog = std::thread([&] {
      std::unique_lock<std::mutex> lock(dog.m);
      if (!dog.cv.wait_for(lock, *limit, [&] { return dog.ended; })) {
        kill(pid, SIGKILL);
        r.timedOut = true;
      }
    });
  }
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(dog.m);
    dog.ended = true;
  }
  dog.cv.notify_all();
  if (watchdog.joinable()) watchdog.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program);
  r.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
#endif
  r.out = capturedBytes(outPath);
  r.err = capturedBytes(errPath);
  return r;
}

}  // namespace testing_support

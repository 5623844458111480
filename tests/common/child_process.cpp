#include "common/child_process.h"

#include <stdexcept>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "common/run_program.h"

namespace testing_support {

#ifdef _WIN32

namespace {
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

ChildProcess::ChildProcess(const std::string& program) : ChildProcess(program, {}) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0) || !CreatePipe(&outRead, &outWrite, &sa, 0))
    throw std::runtime_error("cannot create pipes");
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + program + "\"";
  for (const auto& a : args) cmd += " " + testing_support::quoteWindowsArgument(a);
  const DWORD error = testing_support::startProcess(nullptr, cmd, TRUE, si, pi);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (error) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
  }
  CloseHandle(pi.hThread);
  in_ = reinterpret_cast<intptr_t>(inWrite);
  out_ = reinterpret_cast<intptr_t>(outRead);
  process_ = reinterpret_cast<intptr_t>(pi.hProcess);
}

void ChildProcess::send(const std::string& line) {
  std::string s = line + "\n";
  DWORD put = 0;
  WriteFile(H(in_), s.data(), static_cast<DWORD>(s.size()), &put, nullptr);
}

bool ChildProcess::fill() {
  char buf[4096];
  DWORD got = 0;
  if (!ReadFile(H(out_), buf, sizeof buf, &got, nullptr) || got == 0) return false;
  buffer_.append(buf, got);
  return true;
}

bool ChildProcess::signal(int sig) {
  if (sig != 9 || finished_) return false;
  return TerminateProcess(H(process_), 137) != 0;
}

bool ChildProcess::consoleEvent(unsigned event) {
  if (finished_) return false;
  // The system's own routine sits at the same address in every process.
  HMODULE base = GetModuleHandleA("kernelbase.dll");
  FARPROC routine = base ? GetProcAddress(base, "CtrlRoutine") : nullptr;
  if (!routine) routine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
  if (!routine) return false;
  // Through the generic function type: the routine takes one pointer-sized
  // argument, as a thread's start routine does.
  const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine));
  HANDLE thread = CreateRemoteThread(H(process_), nullptr, 0, start,
                                     reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

int ChildProcess::finish() {
  if (finished_) return exitCode_;
  finished_ = true;
  CloseHandle(H(in_));
  WaitForSingleObject(H(process_), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(H(process_), &code);
  CloseHandle(H(process_));
  CloseHandle(H(out_));
  exitCode_ = static_cast<int>(code);
  return exitCode_;
}

#else

ChildProcess::ChildProcess(const std::string& program) : ChildProcess(program, {}) {}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that died must fail the test, not kill it
  int in[2], out[2];
  // Close-on-exec: a child started later must not inherit this one's pipes
  // (it would keep them open after this child ended). dup2 clears the flag
  // on the child's own copies.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot create pipes");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  process_ = pid;
}

void ChildProcess::send(const std::string& line) {
  std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(static_cast<int>(in_), s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child has gone; the next read reports it
    done += static_cast<size_t>(n);
  }
}

bool ChildProcess::fill() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(static_cast<int>(out_), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }
}

int ChildProcess::finish() {
  if (finished_) return exitCode_;
  finished_ = true;
  close(static_cast<int>(in_));
  int status = 0;
  while (waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
  }
  close(static_cast<int>(out_));
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return exitCode_;
}

bool ChildProcess::signal(int sig) {
  if (finished_) return false;
  return kill(static_cast<pid_t>(process_), sig) == 0;
}

bool ChildProcess::consoleEvent(unsigned) { return false; }

#endif

ChildProcess::~ChildProcess() { finish(); }

std::string ChildProcess::readLine() {
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (!fill()) return "<eof>";
  }
}

bool ChildProcess::readUntil(const std::string& text) {
  while (buffer_.find(text) == std::string::npos)
    if (!fill()) return false;
  return true;
}

std::string ChildProcess::readAll() {
  while (fill()) {
  }
  std::string all;
  all.swap(buffer_);
  return all;
}

std::string ChildProcess::readBytes(size_t n) {
  while (buffer_.size() < n && fill()) {
  }
  std::string r = buffer_.substr(0, n);
  buffer_.erase(0, r.size());
  return r;
}

}  // namespace testing_support

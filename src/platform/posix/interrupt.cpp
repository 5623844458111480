#include "platform/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>
#include <mutex>
#include <thread>

namespace platform::interrupt {

namespace {

volatile std::sig_atomic_t flag = 0;
// The handler wakes the watchdog through this pipe: a write is one of the
// few things a signal handler may do.
int wakeRead = -1, wakeWrite = -1;
std::atomic<bool> stopSeen{false};

// Never destroyed: the watchdog may still use them while the process ends.
struct StopLine {
  std::mutex mutex;
  std::string bytes;
};
StopLine& stopLine() {
  static auto* line = new StopLine;
  return *line;
}

extern "C" void onSignal(int) {
  const int saved = errno;
  flag = 1;
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

void writeAll(const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Waits up to `span`, or until a safe point says it stops when `untilStop`.
void waitFor(std::chrono::milliseconds span, bool untilStop) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until && !(untilStop && stopSeen.load()))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void watchdog() {
  char byte = 0;
  while (::read(wakeRead, &byte, 1) < 0 && errno == EINTR) {
  }
  waitFor(std::chrono::milliseconds(1000), true);
  // A safe point that took the request ends the process itself, at once;
  // this is the backstop should that end get stuck.
  if (stopSeen.load()) waitFor(std::chrono::milliseconds(1000), false);
  waitOutUncutSteps();
  {
    std::lock_guard lock(stopLine().mutex);
    writeAll(stopLine().bytes);
  }
  ::_exit(kStoppedExitCode);
}

}  // namespace

void watch() {
  if (wakeRead < 0) {
    int fds[2];
    if (::pipe(fds) == 0) {
      for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
      wakeRead = fds[0];
      wakeWrite = fds[1];
      std::thread(watchdog).detach();
    }
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // System calls resume: the run notices the request at its next safe point.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A write past a size limit fails with an error instead of killing the process.
  signal(SIGXFSZ, SIG_IGN);
}

void setStopLine(std::string bytes) {
  std::lock_guard lock(stopLine().mutex);
  stopLine().bytes = std::move(bytes);
}

bool requested() noexcept { return flag != 0; }

void stopping() noexcept { stopSeen = true; }

void done() noexcept {}

}  // namespace platform::interrupt

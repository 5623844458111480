#include "platform/interrupt.h"

#include <csignal>
#include <initializer_list>

namespace platform::interrupt {

namespace {
volatile std::sig_atomic_t flag = 0;
extern "C" void onSignal(int) { flag = 1; }
}  // namespace

void watch() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // System calls resume: the run notices the request at its next safe point.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A write past a size limit fails with an error instead of killing the process.
  signal(SIGXFSZ, SIG_IGN);
}

bool requested() noexcept { return flag != 0; }

void done() noexcept {}

}  // namespace platform::interrupt

// Steps the watchdog lets finish (see interrupt.h), common to every system.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupt.h"

namespace platform::interrupt {

namespace {

std::atomic<int> under{0};
std::atomic<int64_t> lastEnd{0};  // steady clock, milliseconds

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

UncutStep::UncutStep() noexcept { under.fetch_add(1); }

UncutStep::~UncutStep() {
  lastEnd.store(nowMs());
  under.fetch_sub(1);
}

void waitOutUncutSteps() noexcept {
  for (;;) {
    if (under.load() == 0) {
      const int64_t since = nowMs() - lastEnd.load();
      if (lastEnd.load() == 0 || since >= 1000) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform::interrupt

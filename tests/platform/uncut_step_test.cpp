// The watchdog waits out a step that must not be cut short, and a second
// after it, before it ends a run that met no safe point.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupt.h"

namespace {

using namespace std::chrono;

TEST(UncutStep, TheWatchdogWaitsForTheStepAndASecondAfterIt) {
  std::atomic<bool> waited{false};
  steady_clock::time_point ended;
  std::thread watchdog;
  {
    const platform::interrupt::UncutStep step;
    watchdog = std::thread([&] {
      platform::interrupt::waitOutUncutSteps();
      waited = true;
    });
    // The step goes on as long as it needs: the watchdog cannot have let
    // go of it before it ends.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    EXPECT_FALSE(waited.load());
    ended = steady_clock::now();
  }
  watchdog.join();
  EXPECT_TRUE(waited.load());
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - ended).count(), 900);
}

}  // namespace

/*
 * Checks that a sleep on a StopSignal ends at its time limit or as soon as the signal is raised,
 * using the real clock. The bounds are wide, so a slow machine doesn't fail them.
 */
#include "notes/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "notes_fixture.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// Returns the time really spent, measured around the sleep.
Task<std::chrono::steady_clock::duration> timed_sleep(std::chrono::steady_clock::duration d,
                                                      StopSignal& signal) {
  const auto start = std::chrono::steady_clock::now();
  co_await sleep_or_stop(real_clock(), d, signal);
  co_return std::chrono::steady_clock::now() - start;
}

TEST(StopSignal, RaiseWakesEverySleeperAtOnce) {
  StopSignal signal;
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    signal.raise();
  });
  // Two sleepers on separate threads: waking just one would leave the other asleep for its hour.
  std::thread second([&] { EXPECT_LT(run_task(timed_sleep(1h, signal)), 10s); });
  EXPECT_LT(run_task(timed_sleep(1h, signal)), 10s);
  second.join();
  raiser.join();
  EXPECT_TRUE(signal.raised());
}

TEST(StopSignal, ARaisedSignalDoesNotWaitAndATimeoutEndsTheSleep) {
  StopSignal signal;
  EXPECT_GE(run_task(timed_sleep(30ms, signal)), 30ms);
  EXPECT_FALSE(signal.raised());
  signal.raise();
  EXPECT_LT(run_task(timed_sleep(1h, signal)), 1s);
  // Waiting on a signal already raised must return; otherwise this test would hang.
  auto wait = [&]() -> Task<bool> {
    co_await wait_until_stopped(real_clock(), signal);
    co_return true;
  };
  EXPECT_TRUE(run_task(wait()));
  signal.clear();
  EXPECT_FALSE(signal.raised());
}

}  // namespace
}  // namespace vesko::notes

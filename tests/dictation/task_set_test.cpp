// The end of a TaskSet: no task of the set runs on after it, also one that a task of the set
// started while the end was already waiting for it.
#include "dictation/task_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace vesko {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Marks {
  std::atomic<bool> first_in_closure{false};
  std::atomic<Clock::rep> second_ended{0};
};

Task<void> second(Marks* marks) {
  auto work = [marks] {
    std::this_thread::sleep_for(100ms);
    marks->second_ended = Clock::now().time_since_epoch().count();
  };
  (void)co_await blocking(std::move(work));
}

// In a blocking closure when the end begins; when it comes back it starts `second`, as a
// dictation's stop starts its finish.
Task<void> first(TaskSet* set, Marks* marks) {
  auto work = [marks] {
    marks->first_in_closure = true;
    std::this_thread::sleep_for(100ms);
  };
  (void)co_await blocking(std::move(work));
  set->spawn(second(marks), "second");
}

TEST(TaskSet, NothingStartedWhileItEndsRunsOnAfterIt) {
  Marks marks;
  auto set = std::make_unique<TaskSet>();
  set->spawn(first(set.get(), &marks), "first");
  while (!marks.first_in_closure) std::this_thread::sleep_for(1ms);
  set.reset();
  const auto ended = Clock::now().time_since_epoch().count();
  // The second task's closure runs (a cancel doesn't stop a closure on its way): it must have
  // ended before the set did, not be left running after it.
  for (int i = 0; i < 20000 && marks.second_ended == 0; ++i) std::this_thread::sleep_for(1ms);
  const auto second_ended = marks.second_ended.load();
  ASSERT_NE(second_ended, 0) << "the second task's closure never ran";
  EXPECT_LE(second_ended, ended) << "a task of the set ran on after the set had ended";
}

}  // namespace
}  // namespace vesko

/*
 * Checks that a coroutine can await an answer delivered through a callback: the helper spawns a
 * task that awaits it and hands the outcome through a promise to the test's thread, which compares
 * it.
 */
#include "lib/worker_answer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vesko::lib {
namespace {

using namespace std::chrono_literals;

// Runs `queue` through await_answer on the runtime and gives what the task received.
std::optional<int> awaited(std::function<void(std::function<void(int)>)> queue) {
  std::promise<std::optional<int>> got;
  auto task = [&]() -> Task<void> { got.set_value(co_await await_answer<int>(queue)); };
  spawn(task(), "await-answer-test");
  auto f = got.get_future();
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

TEST(AwaitAnswer, TheFirstAnswerArrivesFromAnyThread) {
  EXPECT_EQ(awaited([](std::function<void(int)> answer) {
              std::thread([answer] {
                answer(7);
                answer(8);
              }).detach();
            }),
            7);
  EXPECT_EQ(awaited([](std::function<void(int)> answer) { answer(3); }), 3);
}

TEST(AwaitAnswer, AnAnswerDroppedUncalledGivesNothing) {
  // The callback goes away uncalled when this lambda returns, which must resume the task with
  // nullopt, not leave it waiting.
  EXPECT_EQ(awaited([](std::function<void(int)>) {}), std::nullopt);
}

}  // namespace
}  // namespace vesko::lib

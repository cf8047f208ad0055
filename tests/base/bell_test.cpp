#include "base/bell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/channel.h"
#include "base/thread_set.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The waits' answers, in order, as the task that waited sent them.
Receiver<bool> waits(Bell& bell, std::vector<Clock::duration> deadlines) {
  auto [tx, rx] = make_channel<bool>();
  spawn([](Bell& bell, std::vector<Clock::duration> deadlines, Sender<bool> tx) -> Task<void> {
    for (auto d : deadlines) tx.send(co_await bell.wait_until(Clock::now() + d));
  }(bell, std::move(deadlines), std::move(tx)));
  return std::move(rx);
}

TEST(Bell, ARingFromAnotherThreadEndsTheWaitLongBeforeItsDeadline) {
  Bell bell;
  const auto asked = Clock::now();
  Receiver<bool> answers = waits(bell, {10min});
  std::thread ringer([&] { bell.ring(); });
  ringer.join();
  // Rung before the wait began or during it, the wait ends with the ring.
  auto answer = answers.recv_for(60s);
  ASSERT_TRUE(answer.ok()) << "the wait went on after the ring";
  EXPECT_TRUE(*answer);
  EXPECT_LT(Clock::now() - asked, 5min);
}

TEST(Bell, ARingIsKeptForOneWaitAndAWaitWithoutOneEndsAtItsDeadline) {
  Bell bell;
  bell.ring();
  bell.ring();
  Receiver<bool> answers = waits(bell, {10min, 20ms});
  auto kept = answers.recv_for(60s);
  ASSERT_TRUE(kept.ok()) << "the ring before the wait was lost";
  EXPECT_TRUE(*kept);
  auto unrung = answers.recv_for(60s);
  ASSERT_TRUE(unrung.ok());
  EXPECT_FALSE(*unrung);
}

TEST(ThreadSet, ItsEndWaitsForEveryThreadStillRunning) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> finished{0};
  std::thread releaser;
  {
    ThreadSet set;
    for (int i = 0; i < 3; ++i) {
      set.start("set-test", [released, &finished] {
        released.wait();
        finished.fetch_add(1);
      });
    }
    releaser = std::thread([&go] { go.set_value(); });
  }
  EXPECT_EQ(finished.load(), 3);
  releaser.join();
}

TEST(ThreadSet, ThreadsThatEndedAreJoinedAsNewOnesStart) {
  ThreadSet set;
  constexpr int kStarts = 50;
  for (int i = 0; i < kStarts; ++i) {
    auto ran = std::make_shared<std::promise<void>>();
    set.start("set-test", [ran] { ran->set_value(); });
    ran->get_future().wait();
  }
  // Each start finds the earlier ones ended, bar one still on its last steps now and then.
  EXPECT_LT(set.size(), static_cast<std::size_t>(kStarts));
}

}  // namespace
}  // namespace vesko

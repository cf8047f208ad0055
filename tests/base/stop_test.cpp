#include "base/stop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/runtime.h"
#include "common/run_task.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// The scheduler's state letter of one of this process's threads ('S' while it waits).
char thread_state(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST(StopSource, AChildStopsWithItsParentButNeverStopsIt) {
  StopSource root;
  StopSource child(root.token());
  StopSource grandchild(child.token());
  StopSource sibling(root.token());

  // Moved, a child keeps its link to the parent.
  StopSource moved(std::move(sibling));

  StopSource alone(root.token());
  alone.request_stop();
  EXPECT_FALSE(root.stop_requested());
  EXPECT_FALSE(child.stop_requested());

  int woken = 0;
  StopCallback on_grandchild(grandchild.token(), [&] { ++woken; });
  EXPECT_TRUE(root.request_stop());
  EXPECT_TRUE(child.stop_requested());
  EXPECT_TRUE(grandchild.stop_requested());
  EXPECT_TRUE(moved.stop_requested());
  EXPECT_EQ(woken, 1);

  // Made under a parent that has stopped already, a child is stopped from the start.
  StopSource late(root.token());
  EXPECT_TRUE(late.stop_requested());
  // Under a token with no source behind it, a child is a root of its own.
  StopSource orphan{StopToken{}};
  EXPECT_FALSE(orphan.stop_requested());
  EXPECT_TRUE(orphan.request_stop());
}

TEST(StopSource, ACallbackRunsOnceWhoeverStopsAndWhenever) {
  // Stopped by the parent and by itself from many threads at once, a child's callbacks run
  // once, and only one request says it was the one.
  for (int round = 0; round < 50; ++round) {
    StopSource root;
    StopSource child(root.token());
    std::atomic<int> runs{0};
    StopCallback counted(child.token(), [&] { ++runs; });
    std::atomic<int> firsts{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) {
      stoppers.emplace_back([&, i] {
        if ((i % 2 == 0 ? root : child).request_stop() && i % 2 == 1) ++firsts;
      });
    }
    for (auto& t : stoppers) t.join();
    EXPECT_EQ(runs, 1);
    EXPECT_LE(firsts, 1);
    EXPECT_FALSE(child.request_stop());
  }

  // Registered after the stop, a callback runs at once, on the thread that registers it.
  StopSource root;
  StopSource child(root.token());
  root.request_stop();
  std::optional<std::thread::id> ran_on;
  StopCallback late(child.token(), [&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(StopSource, LettingAChildGoWhileItsParentStopsWaitsForItsCallbacks) {
  StopSource root;
  auto child = std::make_unique<StopSource>(root.token());
  std::atomic<pid_t> letting_go{0};
  std::atomic<bool> gone{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> gone_before_callback_ended{true};
  StopCallback slow(child->token(), [&] {
    entered = true;
    // Returns once the thread letting the child go is blocked (it waits for this callback) or,
    // if it did not wait, once it has finished.
    while (!gone && (letting_go == 0 || thread_state(letting_go) != 'S')) std::this_thread::yield();
    gone_before_callback_ended = gone.load();
  });

  std::thread stopper([&] { root.request_stop(); });
  while (!entered) std::this_thread::yield();
  std::thread releaser([&] {
    letting_go = static_cast<pid_t>(gettid());
    child.reset();
    gone = true;
  });
  releaser.join();
  stopper.join();
  EXPECT_FALSE(gone_before_callback_ended);
}

TEST(WaitForStop, EndsEveryWaiterWhenTheStopComesAndNoneAfterIt) {
  StopSource source;
  auto waiter = [](StopToken token) -> Task<bool> {
    co_await wait_for_stop(token);
    co_return token.stop_requested();
  };
  auto [first_tx, first_rx] = make_oneshot<bool>();
  auto [second_tx, second_rx] = make_oneshot<bool>();
  for (auto* tx : {&first_tx, &second_tx}) {
    spawn([](Task<bool> wait, OneshotSender<bool> tx) -> Task<void> {
      std::move(tx).send(co_await std::move(wait));
    }(waiter(source.token()), std::move(*tx)));
  }
  std::thread([&] { source.request_stop(); }).join();
  EXPECT_TRUE(first_rx.recv_for(10s).value());
  EXPECT_TRUE(second_rx.recv_for(10s).value());
  // Once stopped, a wait returns at once and a sleep is cut short.
  EXPECT_TRUE(run_task(waiter(source.token())));
  ManualClock clock;
  EXPECT_TRUE(run_task([](Clock& clock, StopToken token) -> Task<bool> {
    co_await sleep_or_stop(clock, 1h, token);
    co_return true;
  }(clock, source.token())));
}

TEST(WaitForStop, ASleepEndsOnTimeAndACancelledWaitIsAborted) {
  using namespace asio::experimental::awaitable_operators;
  StopSource source;
  ManualClock clock;
  auto [tx, rx] = make_oneshot<bool>();
  spawn([](Clock& clock, StopToken token, OneshotSender<bool> tx) -> Task<void> {
    co_await sleep_or_stop(clock, 10s, token);
    std::move(tx).send(token.stop_requested());
  }(clock, source.token(), std::move(tx)));
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(10s);
  EXPECT_FALSE(rx.recv_for(10s).value());

  // The other side of a race ends first: the wait for the stop is cancelled and says so.
  auto raced = run_task([](StopToken token) -> Task<std::size_t> {
    auto done = sleep_for(1ms);
    auto stopped = wait_for_stop(token);
    co_return (co_await (std::move(done) || std::move(stopped))).index();
  }(source.token()));
  EXPECT_EQ(raced, 0u);
  auto cancelled =
      spawn([](StopToken token) -> Task<void> { co_await wait_for_stop(token); }(source.token()),
            "waiter");
  while (!cancelled.done()) {
    cancelled.request_stop();
    std::this_thread::yield();
  }
  EXPECT_FALSE(source.stop_requested());
}

}  // namespace
}  // namespace vesko

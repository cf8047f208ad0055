#include "base/runtime.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/log.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

// Runs a task on the runtime and blocks the test until it finishes.
template <class T>
T run_sync(Task<T> task) {
  auto [tx, rx] = make_oneshot<T>();
  spawn([](Task<T> task, OneshotSender<T> tx) -> Task<void> {
    std::move(tx).send(co_await std::move(task));
  }(std::move(task), std::move(tx)));
  auto value = rx.recv_for(10s);
  if (!value.ok()) throw std::runtime_error("the task did not finish");
  return std::move(value).value();
}

// Waits (in short steps) for a condition another thread makes true.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(Blocking, RunsOnThePoolAndTurnsEverythingIntoAResult) {
  auto value = run_sync([]() -> Task<Result<std::string>> {
    co_return co_await blocking([] { return current_thread_name(); });
  }());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->rfind("vesko-block-", 0), 0u) << *value;

  auto own_error = run_sync([]() -> Task<Result<int>> {
    co_return co_await blocking([]() -> Result<int> { return err("The file is gone."); });
  }());
  ASSERT_FALSE(own_error.ok());
  EXPECT_EQ(own_error.error(), "The file is gone.");

  auto thrown = run_sync([]() -> Task<Status> {
    co_return co_await blocking([] { throw std::runtime_error("database is locked"); });
  }());
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "database is locked");

  // The task resumes on the runtime, not on the pool thread that ran the closure.
  auto resumed_on = run_sync([]() -> Task<std::string> {
    (void)co_await blocking([] { return 1; });
    co_return current_thread_name();
  }());
  EXPECT_EQ(resumed_on.rfind("vesko-rt-", 0), 0u) << resumed_on;
}

TEST(Spawn, LogsFailuresButNotCancellation) {
  log::Capture capture;
  auto failing = spawn(
      []() -> Task<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("the service went away");
      }(),
      "upload");
  ASSERT_TRUE(eventually([&] { return failing.done(); }));
  EXPECT_TRUE(capture.contains("task upload failed: the service went away"));

  std::atomic<bool> woke{false};
  auto sleeper = spawn(
      [](std::atomic<bool>& woke) -> Task<void> {
        co_await sleep_for(1h);
        woke = true;
      }(woke),
      "sleeper");
  sleeper.request_stop();
  ASSERT_TRUE(eventually([&] { return sleeper.done(); }));
  EXPECT_FALSE(woke);
  EXPECT_FALSE(capture.contains("task sleeper failed"));
  sleeper.request_stop();  // after the end: nothing happens
}

// The stop of whatever a task was started under ends the read it is waiting in at once, and a
// task started under a stop that came already goes no further than its first wait.
TEST(Spawn, AParentsStopEndsAPendingReadAtOnce) {
  log::Capture capture;
  StopSource parent;
  asio::local::stream_protocol::socket reader(io()), writer(io());
  asio::local::connect_pair(reader, writer);
  std::atomic<bool> read_ended{false};
  auto task = spawn(
      [](asio::local::stream_protocol::socket& reader, std::atomic<bool>& ended) -> Task<void> {
        char byte = 0;
        try {
          (void)co_await reader.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
        } catch (...) {
          ended = true;
          throw;
        }
      }(reader, read_ended),
      "reader", parent.token());
  std::thread([&] { parent.request_stop(); }).join();
  ASSERT_TRUE(eventually([&] { return task.done(); }));
  EXPECT_TRUE(read_ended);
  EXPECT_TRUE(task.token().stop_requested());
  EXPECT_TRUE(capture.contains("task reader stopped"));
  EXPECT_FALSE(capture.contains("task reader failed"));

  std::atomic<bool> went_on{false};
  auto late = spawn(
      [](std::atomic<bool>& went_on) -> Task<void> {
        co_await sleep_for(1h);
        went_on = true;
      }(went_on),
      "late", parent.token());
  ASSERT_TRUE(eventually([&] { return late.done(); }));
  EXPECT_FALSE(went_on);
  EXPECT_FALSE(capture.contains("task late failed"));
}

// A cancelled task may end in a wait that reports the cancel in its own way: a channel's
// receive, or a race whose every side was cancelled. None of it is a failure of the task.
TEST(Spawn, ACancelThatEndsEveryKindOfWaitIsNotAFailure) {
  using namespace asio::experimental::awaitable_operators;
  using Events = asio::experimental::channel<void(boost::system::error_code, int)>;
  struct Case {
    const char* name;
    std::function<Task<void>()> body;
  };
  const Case cases[] = {
      {"receive",
       [] {
         return []() -> Task<void> {
           Events events(co_await asio::this_coro::executor);
           (void)co_await events.async_receive(asio::use_awaitable);
         }();
       }},
      {"race of two sleeps",
       [] {
         return []() -> Task<void> {
           auto a = sleep_for(1h);
           auto b = sleep_for(1h);
           (void)co_await (std::move(a) || std::move(b));
         }();
       }},
      {"race of a receive and a sleep",
       [] {
         return []() -> Task<void> {
           Events events(co_await asio::this_coro::executor);
           auto received = events.async_receive(asio::use_awaitable);
           auto limit = sleep_for(1h);
           (void)co_await (std::move(received) || std::move(limit));
         }();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    auto task = spawn(c.body(), "waiter");
    std::this_thread::sleep_for(5ms);  // into its wait
    task.request_stop();
    ASSERT_TRUE(eventually([&] { return task.done(); }));
    EXPECT_FALSE(capture.contains("task waiter failed")) << capture.records().at(0).message;
    EXPECT_TRUE(capture.contains("task waiter stopped"));
  }

  // The same waits failing on their own still count as failures.
  log::Capture capture;
  auto closed = spawn(
      []() -> Task<void> {
        Events events(co_await asio::this_coro::executor);
        events.close();
        (void)co_await events.async_receive(asio::use_awaitable);
      }(),
      "reader");
  ASSERT_TRUE(eventually([&] { return closed.done(); }));
  EXPECT_TRUE(capture.contains("task reader failed"));
}

TEST(ManualClock, SleepersWakeOnlyWhenTimeIsAdvanced) {
  ManualClock clock;
  auto start = clock.now();
  std::atomic<bool> woke{false};
  auto task = spawn([](Clock& clock, std::atomic<bool>& woke) -> Task<void> {
    co_await clock.sleep_for(10s);
    woke = true;
  }(clock, woke));
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(9s);
  // Woken early, or seen the new time and gone on waiting.
  const auto looked = clock.looks();
  ASSERT_TRUE(eventually([&] { return woke || clock.looks() >= looked + 2; }));
  EXPECT_FALSE(woke);
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return woke.load(); }));
  EXPECT_EQ(clock.now() - start, 10s);
  EXPECT_EQ(clock.sleepers(), 0);

  // A manual sleep is still cancellable.
  auto cancelled = spawn([](Clock& clock, std::atomic<bool>& woke) -> Task<void> {
    co_await clock.sleep_for(1s);
    woke = false;
  }(clock, woke));
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  cancelled.request_stop();
  ASSERT_TRUE(eventually([&] { return cancelled.done(); }));
  EXPECT_TRUE(woke);
}

// A GLib loop on the default context stands in for the GTK event-loop thread.
class MainLoopThread {
 public:
  MainLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)) {
    thread_ = spawn_thread("event-loop", [this] { g_main_loop_run(loop_); });
    while (!g_main_loop_is_running(loop_)) std::this_thread::sleep_for(1ms);
  }
  ~MainLoopThread() {
    post_to_main([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

TEST(PostToMain, RunsOnTheLoopThreadAndSurvivesExceptions) {
  log::Capture capture;
  MainLoopThread loop;

  auto [tx, rx] = make_channel<std::string>();
  post_to_main([] { throw std::runtime_error("bad page"); });
  post_to_main([tx = tx] {
    // On the loop thread itself the call runs at once, before post_to_main returns.
    bool inner = false;
    post_to_main([&] { inner = true; });
    tx.send(current_thread_name() + (inner ? " at once" : " later"));
  });
  EXPECT_EQ(*rx.recv_for(5s), "event-loop at once");
  EXPECT_TRUE(capture.contains("panic: thread 'event-loop' panicked: bad page"));
}

TEST(SpawnThread, NamesTheThreadAndGuardsItsBody) {
  log::Capture capture;
  std::string seen;
  auto t = spawn_thread("notes-devices", [&] {
    seen = current_thread_name();
    throw std::runtime_error("no microphone");
  });
  t.join();
  EXPECT_EQ(seen, "notes-devices");
  EXPECT_TRUE(capture.contains("panic: thread 'notes-devices' panicked: no microphone"));

  auto long_name =
      spawn_thread("a-name-longer-than-fifteen", [&] { seen = current_thread_name(); });
  long_name.join();
  EXPECT_EQ(seen, "a-name-longer-t");
}

}  // namespace
}  // namespace vesko

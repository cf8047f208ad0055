// The task runtime: coroutines on one process-wide io_context run by a few threads, a pool for
// blocking local work (store and file operations, the recorder's steps, the paste), timers,
// cancellation, and the way back to the GTK event-loop thread. No network wait ever runs on the
// pool: the HTTP client has a thread of its own and the live stream is asynchronous.
//
// Every coroutine started with spawn() runs on its own strand, so a task never runs on two
// threads at once and its stop is delivered in order with its own steps.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "base/result.h"
#include "base/stop.h"

namespace vesko {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// The process-wide io_context; its threads ("vesko-rt-N") start on first use.
asio::io_context& io();
// The blocking pool; its kBlockingThreads threads ("vesko-block-N") start on first use.
inline constexpr int kBlockingThreads = 4;
asio::thread_pool& blocking_pool();

namespace detail {

template <class R>
struct AsResult {
  using type = Result<R>;
};
template <class T, class E>
struct AsResult<Result<T, E>> {
  using type = Result<T, E>;
};
template <>
struct AsResult<void> {
  using type = Status;
};

template <class F>
using BlockingResult = typename AsResult<std::invoke_result_t<F&>>::type;

template <class F>
BlockingResult<F> invoke_catching(F& fn) noexcept {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Status{};
    } else {
      return fn();
    }
  } catch (...) {
    return err(describe_exception(std::current_exception()));
  }
}

}  // namespace detail

// Runs `fn` on `executor` (a strand that owns some state, or the blocking pool) and resumes
// the caller on its own executor with fn's result: fn's own Result as it stands, a plain value
// as a Result, void as Status. An exception in fn becomes the error, with its what() as the
// text. The closure is not interrupted by cancellation; it runs to its end.
template <class Executor, class F>
Task<detail::BlockingResult<F>> run_on(Executor executor, F fn) {
  using R = detail::BlockingResult<F>;
  // The executor goes in as an argument, not a capture: g++ 12 destroys a temporary of a
  // co_await expression twice, and a lambda holding a strand is one.
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [](auto handler, Executor executor, F fn) {
        asio::post(executor, [handler = std::move(handler), fn = std::move(fn)]() mutable {
          R result = detail::invoke_catching(fn);
          auto back = asio::get_associated_executor(handler);
          asio::dispatch(back,
                         [handler = std::move(handler), result = std::move(result)]() mutable {
                           std::move(handler)(std::move(result));
                         });
        });
      },
      asio::use_awaitable, std::move(executor), std::move(fn));
}

// run_on the blocking pool.
template <class F>
Task<detail::BlockingResult<F>> blocking(F fn) {
  return run_on(blocking_pool().get_executor(), std::move(fn));
}

// Lets whoever started a task stop it. Each task has a stop source of its own; its stop ends
// the wait the task is in (a timer, a read, a channel) with operation_aborted at once, and every
// later one. request_stop() may be called from any thread, more than once, and after the task
// has ended.
class TaskHandle {
 public:
  TaskHandle() = default;
  void request_stop() const;
  // The task's stop, for work it hands on; a default token without a task.
  StopToken token() const;
  // True once the task has returned, thrown or been stopped.
  bool done() const;

  struct State;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts `task` on its own strand of io() and forgets it unless the handle is kept. The task's
// stop is a child of `parent`: it stops with it, or alone through the handle. What the task
// throws is logged at error level as "task {name} failed: {text}"; a task that ends because it
// was stopped is not an error.
TaskHandle spawn(Task<void> task, std::string name = "task", const StopToken& parent = {});

// The time source of timed waits. Production code takes a Clock& so tests can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Waits `d`; throws boost::system::system_error (operation_aborted) when the task is cancelled.
  virtual Task<void> sleep_for(std::chrono::steady_clock::duration d) = 0;
};

// The steady clock and steady timers.
Clock& real_clock();

// For tests: time moves only by advance(). Sleepers notice an advance within about a
// millisecond of real time, and stay cancellable while they wait.
class ManualClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  Task<void> sleep_for(std::chrono::steady_clock::duration d) override;
  void advance(std::chrono::steady_clock::duration d);
  // Sleepers currently waiting; tests use it to know a task has reached its wait.
  int sleepers() const;
  // How many times sleepers have compared the time with their deadlines. A count taken after
  // advance() that has grown by two shows that a lone sleeper saw the new time, found itself
  // not due and went on waiting (or, when it was due, did what follows and waited again).
  std::uint64_t looks() const;

 private:
  mutable std::mutex mu_;  // a leaf: nothing else is taken while it is held
  std::chrono::steady_clock::time_point now_{};
  int sleepers_ = 0;
  std::uint64_t looks_ = 0;
};

// Waits on the real clock (steady_timer); cancellable like any asio wait.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Returns once `token` is stopped (at once when it is already). Throws operation_aborted when
// the awaiting operation is cancelled first, so `a || wait_for_stop(t)` ends with either side.
Task<void> wait_for_stop(StopToken token);

// Waits `d` on `clock`, or less when `token` is stopped first; callers look at the token
// afterwards. A token that can't stop (a default one) makes it a plain sleep.
Task<void> sleep_or_stop(Clock& clock, std::chrono::steady_clock::duration d, StopToken token);

// True on the thread that is running the GTK event loop (while it holds the default context).
bool on_event_loop_thread();

// Runs `fn` on the GTK event-loop thread: at once when called on it, else at the loop's next
// turn. What fn throws is reported as a panic of that thread and goes no further.
void post_to_main(std::function<void()> fn);

// Runs `fn` at the loop's next turn, also when called on the loop thread, so that it never runs
// inside the caller's locks. What fn throws is reported as post_to_main reports it.
void post_to_loop(std::function<void()> fn);

// A dedicated thread with a name (at most 15 bytes are kept, the system's limit), set before this
// returns, whose body is guarded: what escapes is logged and ends only this thread.
std::thread spawn_thread(std::string name, std::function<void()> fn);

}  // namespace vesko

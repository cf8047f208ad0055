#include "base/runtime.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <optional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/strand.hpp>

#include "base/handoff.h"
#include "base/log.h"

namespace vesko {

namespace {

constexpr int kIoThreads = 2;

// Made on first use and stopped at exit: queued work is dropped, work already running on a
// thread is waited for.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool pool{0};  // no threads of its own: ours attach to it, so they carry names
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;

  Runtime() {
    for (int i = 0; i < kIoThreads; ++i) {
      std::string name = fmt::format("vesko-rt-{}", i);
      threads.push_back(spawn_thread(name, [this, name] {
        while (!stopping) run_guarded(name, [this] { io.run(); });
      }));
    }
    for (int i = 0; i < kBlockingThreads; ++i) {
      std::string name = fmt::format("vesko-block-{}", i);
      threads.push_back(spawn_thread(name, [this, name] {
        while (!stopping) run_guarded(name, [this] { pool.attach(); });
      }));
    }
  }

  ~Runtime() {
    stopping = true;
    guard.reset();
    io.stop();
    pool.stop();
    for (auto& t : threads) t.join();
  }
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

// How a cancel shows at the wait it ends: a timer or socket is aborted, a channel's receive
// is cancelled, and a race of awaitables whose every side was cancelled reports the first side.
bool is_cancellation(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& ex) {
    return ex.code() == asio::error::operation_aborted ||
           ex.code() == asio::experimental::error::channel_cancelled;
  } catch (const asio::multiple_exceptions& ex) {
    return is_cancellation(ex.first_exception());
  } catch (...) {
    return false;
  }
}

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  Task<void> sleep_for(std::chrono::steady_clock::duration d) override {
    return vesko::sleep_for(d);
  }
};

}  // namespace

asio::io_context& io() {
  return runtime().io;
}
asio::thread_pool& blocking_pool() {
  return runtime().pool;
}

struct TaskHandle::State {
  State(asio::strand<asio::io_context::executor_type> s, const StopToken& parent)
      : strand(std::move(s)), stop(parent) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;  // touched only on the strand
  StopSource stop;
  // Turns the stop into asio's cancellation of the task's pending wait.
  std::optional<StopCallback> on_stop;
  std::atomic<bool> done{false};
};

void TaskHandle::request_stop() const {
  if (state_) state_->stop.request_stop();
}

StopToken TaskHandle::token() const {
  return state_ ? state_->stop.token() : StopToken{};
}

bool TaskHandle::done() const {
  return state_ && state_->done;
}

TaskHandle spawn(Task<void> task, std::string name, const StopToken& parent) {
  auto state = std::make_shared<TaskHandle::State>(asio::make_strand(io()), parent);
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(
                     state->signal.slot(), [state, name = std::move(name)](std::exception_ptr e) {
                       if (e && !(state->stop.stop_requested() && is_cancellation(e))) {
                         log::error("vesko_lib::runtime", "task {} failed: {}", name,
                                    describe_exception(e));
                       } else if (e) {
                         log::debug("vesko_lib::runtime", "task {} stopped", name);
                       }
                       state->done = true;
                     }));
  // Registered only now: a task whose parent has stopped already gets its cancellation after
  // its start, on its strand, so the cancellation meets the task's first wait. The callback
  // holds the state weakly, as the state holds the callback.
  std::weak_ptr<TaskHandle::State> weak = state;
  state->on_stop.emplace(state->stop.token(), [weak] {
    if (auto held = weak.lock()) {
      auto& strand = held->strand;
      asio::post(strand, [held = std::move(held)] {
        held->signal.emit(asio::cancellation_type::terminal);
      });
    }
  });
  return TaskHandle(std::move(state));
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> wait_for_stop(StopToken token) {
  if (token.stop_requested()) co_return;
  // Nothing is ever sent: the stop closes the channel, which ends a receive under way and every
  // later one at once, whichever thread the stop comes from and whether or not the receive has
  // begun by then.
  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 0);
  StopCallback on_stop(token, [wake] { wake->close(); });
  (void)co_await wake->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (!token.stop_requested()) throw boost::system::system_error(asio::error::operation_aborted);
}

Task<void> sleep_or_stop(Clock& clock, std::chrono::steady_clock::duration d, StopToken token) {
  using namespace asio::experimental::awaitable_operators;
  if (token.stop_requested()) co_return;
  if (!token.stop_possible()) {
    co_await clock.sleep_for(d);
    co_return;
  }
  auto slept = clock.sleep_for(d);
  auto stopped = wait_for_stop(std::move(token));
  co_await (std::move(slept) || std::move(stopped));
}

std::chrono::steady_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::advance(std::chrono::steady_clock::duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

int ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

std::uint64_t ManualClock::looks() const {
  std::lock_guard lock(mu_);
  return looks_;
}

Task<void> ManualClock::sleep_for(std::chrono::steady_clock::duration d) {
  struct Count {
    ManualClock* clock;
    explicit Count(ManualClock* c) : clock(c) {
      std::lock_guard lock(clock->mu_);
      ++clock->sleepers_;
    }
    ~Count() {
      std::lock_guard lock(clock->mu_);
      --clock->sleepers_;
    }
  };
  auto deadline = now() + d;
  Count count(this);
  auto due = [this, deadline] {
    std::lock_guard lock(mu_);
    ++looks_;
    return now_ >= deadline;
  };
  // Short real waits keep the sleeper cancellable and let advance() stay a plain store.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!due()) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

bool on_event_loop_thread() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

void post_to_main(std::function<void()> fn) {
  // g_main_context_invoke would also run fn right here on a worker thread whenever nobody
  // holds the default context (before the loop starts); GTK must only be touched on its own
  // thread, so off that thread the call always goes through an idle source.
  if (on_event_loop_thread()) {
    run_guarded(current_thread_name(), fn);
    return;
  }
  post_to_loop(std::move(fn));
}

void post_to_loop(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  handed_over(owned.get());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        taken_over(data);
        auto* f = static_cast<std::function<void()>*>(data);
        run_guarded(current_thread_name(), *f);
        return G_SOURCE_REMOVE;
      },
      owned.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

std::thread spawn_thread(std::string name, std::function<void()> fn) {
  const std::string short_name = name.substr(0, 15);
  std::thread thread([name = std::move(name), short_name, fn = std::move(fn)]() mutable {
    pthread_setname_np(pthread_self(), short_name.c_str());
    run_guarded(name, fn);
  });
  // Named from here too, so the name is there once this returns, whenever the thread runs.
  pthread_setname_np(thread.native_handle(), short_name.c_str());
  return thread;
}

}  // namespace vesko

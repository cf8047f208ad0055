/*
 * Lets a coroutine wait on a clock and still be woken early by a signal raised on another thread.
 * sleep_or_stop registers a timer with the StopSignal and races it against the clock's sleep;
 * raise() cancels the registered timers. The other two waits build on it: one repeats it until the
 * flag is set, the other falls back to a plain sleep when it has no signal.
 */
#include "notes/pipeline.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>

#include <algorithm>

namespace vesko::notes {

void StopSignal::raise() {
  flag_.store(true);
  // Strong references keep the timers alive until the posted cancel has run, even if the waiting
  // task drops its own.
  std::vector<std::shared_ptr<asio::steady_timer>> woken;
  {
    std::lock_guard lock(mu_);
    for (auto& weak : waiters_)
      if (auto timer = weak.lock()) woken.push_back(std::move(timer));
    waiters_.clear();
  }
  // A timer is cancelled on its own executor: its task may be touching it right now.
  for (auto& timer : woken) {
    auto executor = timer->get_executor();
    asio::post(executor, [timer = std::move(timer)] { timer->cancel(); });
  }
}

bool StopSignal::add_waiter(const std::shared_ptr<asio::steady_timer>& timer) {
  std::lock_guard lock(mu_);
  // Read under the lock that raise() takes after setting the flag, so a raise either sees this
  // waiter or is seen here.
  if (flag_.load()) return false;
  std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
  waiters_.push_back(timer);
  return true;
}

void StopSignal::remove_waiter(const std::shared_ptr<asio::steady_timer>& timer) {
  std::lock_guard lock(mu_);
  std::erase_if(waiters_, [&](const auto& w) {
    auto held = w.lock();
    return !held || held == timer;
  });
}

namespace {

Task<void> until_cancelled(std::shared_ptr<asio::steady_timer> timer) {
  boost::system::error_code ec;
  // The cancellation lands in ec instead of being thrown, so `||` in sleep_or_stop takes it as a
  // finished wait; an exception wouldn't end the race.
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

Task<void> sleep_or_stop(Clock& clock, std::chrono::steady_clock::duration d, StopSignal& signal) {
  using namespace asio::experimental::awaitable_operators;
  // The latest possible time point: this timer ends by being cancelled, not by expiring.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    std::chrono::steady_clock::time_point::max());
  if (!signal.add_waiter(timer)) co_return;
  auto slept = clock.sleep_for(d);
  auto stopped = until_cancelled(timer);
  co_await (std::move(slept) || std::move(stopped));
  signal.remove_waiter(timer);
}

// The hour is only the length of one round; the flag decides when to return.
Task<void> wait_until_stopped(Clock& clock, StopSignal& signal) {
  while (!signal.raised()) co_await sleep_or_stop(clock, std::chrono::hours(1), signal);
}

Task<void> poll_pause(Clock& clock, std::chrono::steady_clock::duration d, StopSignal* signal) {
  if (signal) {
    co_await sleep_or_stop(clock, d, *signal);
  } else {
    co_await clock.sleep_for(d);
  }
}

}  // namespace vesko::notes

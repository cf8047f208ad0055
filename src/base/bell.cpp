#include "base/bell.h"

#include <boost/asio/redirect_error.hpp>

#include <utility>

namespace vesko {

void Bell::ring() {
  std::lock_guard lock(mu_);
  rung_ = true;
  // A timer is not safe to touch from two threads: its cancel runs where it waits.
  if (timer_) asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
}

Task<bool> Bell::wait_until(std::chrono::steady_clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
  {
    std::lock_guard lock(mu_);
    if (std::exchange(rung_, false)) co_return true;
    timer_ = timer;
  }
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  timer_.reset();
  co_return std::exchange(rung_, false);
}

Bell& ending_bell() {
  static Bell bell;
  return bell;
}

}  // namespace vesko

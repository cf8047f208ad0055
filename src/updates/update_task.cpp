#include "updates/update_task.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <memory>

#include "base/log.h"
#include "updates/version.h"

namespace vesko::updates {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "vesko_lib::updater";

Task<void> ring(std::shared_ptr<asio::steady_timer> bell) {
  boost::system::error_code ec;
  co_await bell->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct Checked {
  std::shared_ptr<const Updater> updater;
  std::optional<FoundUpdate> found;
};

}  // namespace

Task<void> wait_or_wake(Clock& clock, Notice& notice, std::chrono::steady_clock::duration d) {
  if (notice.take_wake_permit()) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto bell = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  // Moving the expiry into the past also ends a wait that has not begun yet, so a wake-up that
  // arrives before the race below starts is not lost.
  notice.set_wake_waiter([bell, executor] {
    asio::post(executor, [bell] { bell->expires_at(asio::steady_timer::time_point::min()); });
  });
  struct Unset {
    Notice& notice;
    ~Unset() { notice.set_wake_waiter({}); }
  } unset{notice};
  if (notice.take_wake_permit()) co_return;
  auto sleeping = clock.sleep_for(d);
  auto rung = ring(bell);
  auto raced = co_await (std::move(sleeping) || std::move(rung));
  if (raced.index() == 1) notice.take_wake_permit();
}

namespace {

// Runs `fn` on a thread of its own and resumes the caller with its result, as blocking() does.
// The update's requests wait on a remote server inside the updater's blocking calls, for up to
// a minute each; on a thread of their own they never hold the blocking pool, which the store,
// the files and the paste need at once.
template <class F>
Task<detail::BlockingResult<F>> on_update_thread(F fn) {
  using R = detail::BlockingResult<F>;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [](auto handler, F fn) {
        using H = decltype(handler);
        auto owned = std::make_shared<H>(std::move(handler));
        auto work = std::make_shared<F>(std::move(fn));
        // Detached: it holds all it uses and posts its result back; the updater's wait can't be
        // cut.
        spawn_thread("vesko-update", [owned, work] {
          R result = detail::invoke_catching(*work);
          auto executor = asio::get_associated_executor(*owned);
          asio::post(executor, [owned, result = std::move(result)]() mutable {
            std::move (*owned)(std::move(result));
          });
        }).detach();
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace

std::optional<std::uint8_t> download_percent(std::uint64_t received,
                                             std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(received * 100 / *total, 100));
}

Task<UpdaterResult<bool>> check_and_download_update(
    Notice& notice, KeptUpdate& kept, std::function<UpdaterResult<Updater>()> build_updater) {
  auto check_job = [build = std::move(build_updater)]() -> UpdaterResult<Checked> {
    auto updater = build();
    if (!updater) return err(std::move(updater).error());
    auto shared = std::make_shared<const Updater>(std::move(*updater));
    auto found = shared->check();
    if (!found) return err(std::move(found).error());
    return Checked{std::move(shared), std::move(*found)};
  };
  auto checked = co_await on_update_thread(std::move(check_job));
  if (!checked) co_return err(std::move(checked).error());
  if (!checked->found) {
    log::info(kTarget, "up to date ({})", running_version());
    notice.set_up_to_date();
    co_return false;
  }

  const FoundUpdate found = *checked->found;
  log::info(kTarget, "updating {} -> {}", found.current_version, found.version);
  notice.set_update_found(found.version, found.notes);

  auto download_job = [updater = checked->updater, found, &notice] {
    std::uint64_t received = 0;
    return updater->download(found, [&](std::size_t length, std::optional<std::uint64_t> total) {
      received += length;
      notice.set_update_progress(download_percent(received, total));
    });
  };
  auto downloaded = co_await on_update_thread(std::move(download_job));
  if (!downloaded) co_return err(std::move(downloaded).error());

  log::info(kTarget, "update {} downloaded; installs at the restart", found.version);
  kept.store(std::move(*downloaded));
  notice.set_update_ready(found.version);
  co_return true;
}

Task<void> update_loop(UpdateLoopDeps d) {
  // The first wait is not cut short: a wake-up given now stays stored for the wait after the
  // first check.
  co_await d.clock.sleep_for(kFirstCheckDelay);
  for (;;) {
    auto outcome = co_await d.host.check_and_download();
    if (outcome && *outcome) {
      if (d.notice.mark_restart_task()) d.host.start_restart();
      co_return;
    }
    std::chrono::steady_clock::duration wait = kCheckInterval;
    if (!outcome) {
      log::warn(kTarget, "update failed: {}", outcome.error().text);
      d.notice.set_update_check_failed(outcome.error().kind);
      wait = kRetryInterval;
    }
    co_await wait_or_wake(d.clock, d.notice, wait);
  }
}

}  // namespace vesko::updates

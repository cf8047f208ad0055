/*
 * Takes a finished download from the user's request to its installation. A request is recorded in
 * Notice and then, depending on the phase, wakes the update task, lets a running download go on or
 * starts the restart. The restart coroutine polls the work, the activity and the request until it
 * may go ahead, then hands over to the host's installer. KeptUpdate and UiActivity each guard one
 * optional value with a mutex of their own.
 */
#include "updates/restart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/folders.h"
#include "base/log.h"
#include "updates/markers.h"

namespace vesko::updates {
namespace {

constexpr std::string_view kTarget = "vesko_lib::updater";
constexpr std::string_view kInstallTarget = "vesko_lib::updater::linux";

}  // namespace

void KeptUpdate::store(DownloadedUpdate update) {
  std::lock_guard lock(mutex_);
  kept_ = std::move(update);
}

// While `install` runs, store() and holds() block, and the callback must not call either, because
// the mutex isn't recursive. Nothing here empties the slot, so after a failed installation a later
// restart can use the same update.
std::optional<std::string> KeptUpdate::install(
    const std::function<std::optional<std::string>(const DownloadedUpdate&)>& install) {
  std::lock_guard lock(mutex_);
  if (!kept_) return std::string("no downloaded update to install");
  log::info(kInstallTarget, "installing update {} (Vesko exits and restarts)", kept_->version);
  return install(*kept_);
}

bool KeptUpdate::holds() const {
  std::lock_guard lock(mutex_);
  return kept_.has_value();
}

void UiActivity::note() {
  const auto now = clock_.now();
  std::lock_guard lock(mutex_);
  last_ = now;
}

std::optional<std::chrono::steady_clock::time_point> UiActivity::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void request_update_now(Notice& notice, const std::function<void()>& start_restart) {
  switch (notice.update_phase()) {
    case UpdatePhase::available:
    case UpdatePhase::failed:
      // The request is stored before the wake-up, so a failure of the attempt it starts shows as
      // failed; without the request, set_update_check_failed() would drop back quietly.
      notice.request_restart();
      notice.wake_update_task();
      break;
    case UpdatePhase::downloading:
      // The restart follows the download on its own.
      notice.request_restart();
      break;
    case UpdatePhase::ready:
      notice.request_restart();
      if (notice.mark_restart_task() && start_restart) start_restart();
      break;
    case UpdatePhase::none:
    case UpdatePhase::installing:
      break;
  }
}

void write_marker(const std::optional<std::filesystem::path>& config_dir, std::string_view name) {
  if (!config_dir) return;
  if (!folders::make_private_folder(*config_dir)) return;
  const std::filesystem::path path = *config_dir / std::string(name);
  // O_NOFOLLOW makes the open fail when the marker's name is a symbolic link, so a file elsewhere
  // is never truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

std::string installer_error_text(const UpdaterError& error) {
  return fmt::format("couldn't run the update's installer: {}", error.text);
}

Task<void> restart_into_update(RestartDeps d) {
  using namespace std::chrono_literals;
  auto quiet_since = d.clock.now();
  for (;;) {
    const auto now = d.clock.now();
    const bool busy = d.work.busy();
    // Work and activity both push the start of the quiet time forward. If the task starts at 0 s,
    // work ends at 30 s and the last activity is at 50 s, an unrequested restart comes at about
    // 170 s.
    if (busy) quiet_since = now;
    if (auto last = d.activity.last(); last && *last > quiet_since) quiet_since = *last;
    const bool requested = d.notice.current_update_state().restart_requested;
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - quiet_since);
    if (!busy && (requested || quiet >= kQuietBeforeRestart)) break;
    co_await d.clock.sleep_for(1s);
  }

  d.host.announce_restart();
  co_await d.clock.sleep_for(1s);

  // Read again because the user may have asked during the second's warning.
  const bool requested = d.notice.current_update_state().restart_requested;
  const bool visible = d.host.main_window_visible();
  d.host.write_marker(requested || visible ? kReopenWindowMarker : kStartQuietlyMarker);

  log::info(kTarget, "restarting into the update");
  std::optional<std::string> failed = d.host.run_installer();
  if (!failed) co_return;
  log::warn(kTarget, "{}", *failed);
  // The process lives on, so the markers must go, or the next ordinary start would act on them.
  d.host.take_markers();
  d.notice.set_restart_failed();
}

}  // namespace vesko::updates

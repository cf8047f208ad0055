// Restarting into a downloaded update without cutting off the user's work: at once when the
// user asked and nothing is busy, otherwise after two quiet minutes. The pages are warned a
// second ahead, a marker tells the next start whether to show the main window, and the kept
// update is handed to the installer, which ends the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "updates/update_state.h"
#include "updates/updater.h"

namespace vesko::updates {

inline constexpr std::chrono::seconds kQuietBeforeRestart{120};

// The download that passed its check, until the restart installs it.
class KeptUpdate {
 public:
  // Replaces (and frees) what was kept.
  void store(DownloadedUpdate update);
  // Runs `install` with the kept update under the slot's lock, held to the end; the error text
  // "no downloaded update to install" when nothing is kept.
  std::optional<std::string> install(
      const std::function<std::optional<std::string>(const DownloadedUpdate&)>& install);
  bool holds() const;

 private:
  mutable std::mutex mutex_;  // guards kept_
  std::optional<DownloadedUpdate> kept_;
};

// When the pages last reported the user's activity, on the clock the restart task waits on.
class UiActivity {
 public:
  explicit UiActivity(Clock& clock) : clock_(clock) {}
  void note();
  std::optional<std::chrono::steady_clock::time_point> last() const;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;  // guards last_
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Whether restarting now would cut off the user's work: a dictation, a note session or one being
// started, summaries being written, an import item being read or decoded, or a recovery.
class WorkInProgress {
 public:
  virtual ~WorkInProgress() = default;
  virtual bool busy() = 0;
};

// The user's request to update now. `start_restart` is called when the update is ready and no
// restart task runs yet.
void request_update_now(Notice& notice, const std::function<void()>& start_restart);

// Creates the folder when needed and writes the empty marker, replacing one that is there.
// Failures are ignored: a marker left behind is consumed at the next start.
void write_marker(const std::optional<std::filesystem::path>& config_dir, std::string_view name);

// What the restart does to the rest of the program on its way out.
class RestartHost {
 public:
  virtual ~RestartHost() = default;
  // update-restarting to every window.
  virtual void announce_restart() = 0;
  virtual bool main_window_visible() = 0;
  virtual void write_marker(std::string_view name) = 0;
  // Takes (deletes) both markers, as a start does.
  virtual void take_markers() = 0;
  // Installs and ends the process; returns only with the failure's text.
  virtual std::optional<std::string> run_installer() = 0;
};

struct RestartDeps {
  Notice& notice;
  Clock& clock;
  const UiActivity& activity;
  WorkInProgress& work;
  RestartHost& host;
};

// Waits for a quiet moment and restarts into the update; ends only when the installation fails.
// Everything in `deps` outlives the task.
Task<void> restart_into_update(RestartDeps deps);

// "couldn't run the update's installer: {}" around the installer's own error.
std::string installer_error_text(const UpdaterError& error);

}  // namespace vesko::updates

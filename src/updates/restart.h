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

// The read-only tests of the subsystems whose work a restart would cut off. An unset member is
// a subsystem that isn't there and so is never busy.
struct BusyProbes {
  std::function<bool()> dictation;            // recording or transcribing
  std::function<bool()> note_session;         // recording, sending or speakers
  std::function<bool()> note_session_starts;  // a session is being started
  std::function<bool()> summaries;            // summaries are being written
  std::function<bool()> import_decoding;      // the current import item is reading or decoding
  std::function<bool()> recoveries;           // a recovery holds the restart back
};

// True while restarting would interrupt work; the probes are asked in the order above.
bool update_busy(const BusyProbes& probes);

// The user's request to update now. `start_restart` is called when the update is ready and no
// restart task runs yet.
void request_update_now(Notice& notice, const std::function<void()>& start_restart);

// Creates the folder when needed and writes the empty marker, replacing one that is there.
// Failures are ignored: a marker left behind is consumed at the next start.
void write_marker(const std::optional<std::filesystem::path>& config_dir, std::string_view name);

struct RestartDeps {
  Notice* notice = nullptr;
  Clock* clock = nullptr;
  UiActivity* activity = nullptr;
  BusyProbes busy;
  std::function<void()> emit_restarting;  // update-restarting to every window
  std::function<bool()> main_window_visible;
  std::function<void(std::string_view)> write_marker;
  std::function<void()> take_markers;  // takes (deletes) both markers, as a start does
  // Installs and ends the process; returns only with the failure's text.
  std::function<std::optional<std::string>()> run_installer;
};

// Waits for a quiet moment and restarts into the update; ends only when the installation fails.
Task<void> restart_into_update(RestartDeps deps);

// "couldn't run the update's installer: {}" around the installer's own error.
std::string installer_error_text(const UpdaterError& error);

}  // namespace vesko::updates

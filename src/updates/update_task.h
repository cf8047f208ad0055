// The update task: checks the update endpoint on its schedule, downloads a newer release with
// progress, has it checked and keeps it for the restart, reporting every step in Notice.
#pragma once

#include <chrono>
#include <functional>

#include "base/runtime.h"
#include "updates/restart.h"
#include "updates/update_state.h"
#include "updates/updater.h"

namespace vesko::updates {

inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckInterval{21'600};
inline constexpr std::chrono::seconds kRetryInterval{900};

// Waits `d`, or less when the wake-up fires; a stored wake-up ends it at once and is used up.
Task<void> wait_or_wake(Clock& clock, Notice& notice, std::chrono::steady_clock::duration d);

// The percent of `received` bytes of a declared `total`; none when no total was declared.
std::optional<std::uint8_t> download_percent(std::uint64_t received,
                                             std::optional<std::uint64_t> total);

// One check and, when there is an update, its download: true when an update is ready.
// `updater` runs on a thread of its own ("vesko-update"), never on the blocking pool.
Task<UpdaterResult<bool>> check_and_download_update(
    Notice& notice, KeptUpdate& kept, std::function<UpdaterResult<Updater>()> build_updater);

// What the update loop does beyond its schedule.
class UpdateLoopHost {
 public:
  virtual ~UpdateLoopHost() = default;
  // One check and, when there is an update, its download: true when an update is ready.
  virtual Task<UpdaterResult<bool>> check_and_download() = 0;
  // Starts the restart task; called once the update is ready and no restart task runs.
  virtual void start_restart() = 0;
};

struct UpdateLoopDeps {
  Notice& notice;
  Clock& clock;
  UpdateLoopHost& host;
};

// Runs until an update is ready; everything in `deps` outlives it.
Task<void> update_loop(UpdateLoopDeps deps);

}  // namespace vesko::updates

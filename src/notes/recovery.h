// Recoveries: the bookkeeping of notes whose recording is sent to the service again. Starting
// one or many, the turn that lets only one work at a time (the others wait in a queue), the
// task that runs one note's recovery and cleans up after it, the progress the pages show,
// cancelling, and the busy test of the update restart. Imported recordings are sent through
// the same machinery; the note's `imported` field tells them apart.
//
// Locks: `active`, `last_progress` and `waiting_started` each have their own, all short and
// never held across a wait. recoveries_busy alone nests them: waiting_started, then
// last_progress.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "notes/resend.h"
#include "notes/session.h"
#include "records/events.h"

namespace vesko::notes {

inline constexpr std::string_view kSignInToRecoverText = "Sign in first, then Recover.";
inline constexpr std::string_view kCantRecoverText =
    "That note can't be recovered (it has no recording).";
inline constexpr std::chrono::milliseconds kQueuePoll{200};
// A recovery that has waited this long for the service no longer keeps the program busy.
inline constexpr std::chrono::seconds kBusyWaitingLimit{1'800};

// The end of one recovery task, for whoever started it and waits for it.
class RecoveryHandle {
 public:
  bool finished() const { return done_.stop_requested(); }
  // Only after finished(). None: the task ended without an outcome (an internal failure, or
  // the runtime cancelled it).
  std::optional<RecoveryOutcome> outcome() const;
  // Returns once the task has ended.
  Task<void> wait();
  // The first call counts.
  void finish(std::optional<RecoveryOutcome> outcome);

  TaskHandle task;

 private:
  StopSource done_;  // stopped once the task has ended: a one-time wake-up for its waiters
  mutable std::mutex mu_;
  std::optional<std::optional<RecoveryOutcome>> outcome_;
};

struct StartedRecovery {
  std::int64_t note_id = 0;
  std::shared_ptr<RecoveryHandle> handle;
};

class Recoveries {
 public:
  Recoveries(NotesHost& host, AppActivity& activity, SummaryWait& summaries)
      : host_(host), activity_(activity), summaries_(summaries) {}
  Recoveries(const Recoveries&) = delete;
  Recoveries& operator=(const Recoveries&) = delete;

  NotesHost& host() { return host_; }

  // A recovery for each id that can be recovered (the note exists, has a recording, and is
  // unprocessed, partial or left recovering) and isn't being recovered already.
  std::vector<StartedRecovery> start_recoveries(const std::vector<std::int64_t>& ids);
  // The same, the handles dropped: the number started.
  std::uint64_t recover_all_body(const std::vector<std::int64_t>& ids);
  // Stops the recovery; true when one was running.
  bool cancel_recovery(std::int64_t note_id);
  bool is_recovering(std::int64_t note_id);
  // The latest progress of every running recovery, by note id.
  std::vector<RecoverProgress> running_progress();
  // Some recovery past the queue that hasn't waited half an hour for the service.
  bool recoveries_busy();
  void emit_recover_progress(const RecoverProgress& progress);
  // Recovery tasks that have not ended yet, queued ones included.
  std::size_t tasks_running() const { return tasks_.load(); }

 private:
  Task<void> run(std::int64_t note_id, StopToken stop, std::shared_ptr<RecoveryHandle> handle);
  void forget(std::int64_t note_id);

  NotesHost& host_;
  AppActivity& activity_;
  SummaryWait& summaries_;
  std::mutex active_mu_;
  std::map<std::int64_t, StopSource> active_;
  std::mutex progress_mu_;  // after waiting_mu_ (recoveries_busy); nothing is taken under it
  std::map<std::int64_t, RecoverProgress> last_progress_;
  std::mutex waiting_mu_;  // before progress_mu_, and the host's clock under it
  std::map<std::int64_t, std::chrono::steady_clock::time_point> waiting_started_;
  std::atomic<bool> turn_taken_{false};
  std::atomic<std::size_t> tasks_{0};
};

// The commands' bodies. recover_start's refusal, or nothing.
Status recover_start_body(Recoveries& recoveries, std::int64_t note_id);
// The unprocessed notes with a recording, oldest first, and the running recoveries.
Task<Result<RecoverIds>> pending_recoveries(Recoveries& recoveries);
// recover_all: the number started.
Task<Result<std::uint64_t>> recover_all(Recoveries& recoveries);

}  // namespace vesko::notes

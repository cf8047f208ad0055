// The import's state while the program runs: the recordings held back for being longer than a
// note holds, the stop of the one run that may exist, and the progress record the pages
// show. Every change of the record goes out whole with import-progress, so a page never has to
// merge partial updates.
//
// Also here: what the import reaches of the rest of the program (ImportPorts), and the records
// the runner shares with its stages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bell.h"
#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "records/events.h"
#include "shell/emitter.h"
#include "store/erase.h"
#include "store/history.h"

namespace vesko::import {

inline constexpr std::string_view kImportTarget = "vesko_lib::import";

inline constexpr std::string_view kSignedOutText = "Signed out. Sign in, then try again.";
inline constexpr std::string_view kAllowanceText =
    "Today's notes allowance is used up. Try again tomorrow.";
inline constexpr std::string_view kSignInToImportText =
    "Sign in to import. Vesko's server transcribes audio and writes the summaries.";

struct ImportLimits {
  std::chrono::steady_clock::duration summary_gap = std::chrono::seconds(6);
  std::chrono::steady_clock::duration retry_wait = std::chrono::seconds(30);
  int max_retries = 10;
  double longest_recording_secs = 14'400.0;
};

// How the recovery of one note ended, as the import reads it.
struct RecoveryEnd {
  enum class Kind { finished, stopped, failed };
  Kind kind = Kind::finished;
  std::string sentence;  // failed: why, for the person
};

// The end of one recovery task, shared by the task (which finishes it once) and whoever waits
// for it. An error is a task that died (an internal failure, or cancelled by the runtime).
class RecoveryDone {
 public:
  void finish(Result<RecoveryEnd> end);
  bool finished() const { return done_.stop_requested(); }
  // Only after finished().
  Result<RecoveryEnd> end() const;
  // Returns once finish() was called; cancellable.
  Task<void> wait();

 private:
  StopSource done_;  // stopped by finish(): a one-time wake-up for the waiter
  mutable std::mutex mutex_;
  std::optional<Result<RecoveryEnd>> end_;
};

// What the summary writer answered for one note.
struct SummaryAnswer {
  enum class Kind { done, refused, failed, later };
  Kind kind = Kind::done;
  std::string sentence;
  bool wait = false;  // busy or rate limited: worth retrying after a while
};

// What the import reaches of the rest of the program.
class ImportHost {
 public:
  virtual ~ImportHost() = default;
  virtual bool signed_in() = 0;
  // The service's account reply (GET /v1/me); none when the request failed in any way.
  virtual Task<std::optional<json::Value>> account() = 0;
  virtual Result<std::filesystem::path> notes_folder() = 0;
  // The wall clock, in milliseconds since the epoch.
  virtual std::int64_t now_ms() = 0;
  // Writes and stores the note's summary. Cancelling the task abandons the request.
  virtual Task<SummaryAnswer> summarize(std::int64_t note_id) = 0;
  // After note rows were deleted: their files, their recoveries, the pages, the service's
  // copies.
  virtual Task<void> delete_notes(std::vector<store::DeletedNote> rows) = 0;
};

// The notes' recoveries, through which an imported recording is sent.
class ImportRecoveries {
 public:
  virtual ~ImportRecoveries() = default;
  // Starts the note's recovery unless one runs already or the note has nothing to recover;
  // its end, or null when nothing was started.
  virtual std::shared_ptr<RecoveryDone> start_recovery(std::int64_t note_id) = 0;
  virtual bool is_recovering(std::int64_t note_id) = 0;
  // Sets the stop of the note's recovery; true when one was running.
  virtual bool cancel_recovery(std::int64_t note_id) = 0;
  // The notes whose recovery runs now.
  virtual std::vector<std::int64_t> recovering_ids() = 0;
};

struct ImportPorts {
  store::History& history;
  shell::Emitter& emitter;
  ImportHost& host;
  ImportRecoveries& recoveries;
  Clock& clock = real_clock();
  ImportLimits limits = {};
};

// How importing one file ended.
struct Imported {
  std::int64_t note_id = 0;
  // Said beside the file when the note holds less than the file: a recording the service took
  // only part of.
  std::string message;
};
struct Skipped {
  std::string message;
};
struct Failed {
  std::string message;
};
struct Stop {
  std::string reason;
};
struct Cancelled {};
using FileOutcome = std::variant<Imported, Skipped, Failed, Stop, Cancelled>;

// How a run ends.
struct Finished {};
struct Paused {
  std::string reason;
};
using QueueEnd = std::variant<Finished, Paused, Cancelled>;

// "Finished", "Cancelled", "Paused(\"reason\")" for the log.
std::string queue_end_text(const QueueEnd& end);

class Importer {
 public:
  explicit Importer(ImportPorts ports) : ports_(std::move(ports)) {}
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  const ImportPorts& ports() const { return ports_; }
  store::History& history() const { return ports_.history; }
  Clock& clock() const { return ports_.clock; }
  bool signed_in() const { return ports_.host.signed_in(); }

  // The held-back recordings.
  void replace_long_files(std::vector<ImportFile> files);
  std::vector<ImportFile> take_long_files();
  std::vector<ImportFile> long_files() const;

  // The runner: set only when none is present (nothing then), its stop kept here and its
  // token given to the run; cleared by its own run.
  std::optional<StopToken> set_runner();
  void clear_runner(const StopToken& stop);
  // Whether a run holds the slot.
  bool runner() const;
  // Stops the run; false when none holds the slot.
  bool stop_runner();
  // Runs whose coroutine hasn't returned yet. A run clears its slot before its last step (a
  // recount that may start the next run), so whoever ends the store and the importer waits
  // for this to reach zero, not only for the slot to be empty.
  int runs_in_flight() const { return runs_in_flight_.load(); }
  void run_began() { runs_in_flight_.fetch_add(1); }
  void run_returned() {
    runs_in_flight_.fetch_sub(1);
    ending_bell().ring();
  }

  ImportStatus status() const;

  // The status operations: each makes its change under the status lock and then emits the
  // whole record.
  void add_queued_files(std::uint64_t n);
  void mark_run_started(std::uint64_t files, std::uint64_t summaries);
  void show_reading_item(const std::string& name);
  void show_decoding_item(const std::string& name, double total_secs);
  void set_decoding_progress(double secs);
  void show_sending_item(const std::string& name, double total_secs, std::int64_t note_id);
  // Only Imported, Skipped and Failed are recorded; other outcomes change and emit nothing.
  void record_file_result(const std::string& name, const FileOutcome& outcome);
  void add_summary_waiting();
  void show_summary_item(const std::string& name, std::int64_t note_id);
  void set_summaries_left(std::uint64_t n);
  void record_summary_failure(const std::string& name, std::int64_t note_id,
                              const std::string& sentence);
  void mark_run_ended(std::uint64_t summaries, const QueueEnd& end);
  void reset_status();

  void emit_library_changed() const;
  // Whether the current item is being read or decoded: a restart would cut that work off.
  bool reading_or_decoding() const;

 private:
  template <class F>
  void change_status(F&& change);

  ImportPorts ports_;
  // Never held together; events go out after the lock is released.
  mutable std::mutex long_mutex_;
  std::vector<ImportFile> long_files_;
  mutable std::mutex runner_mutex_;
  std::optional<StopSource> runner_;
  std::atomic<int> runs_in_flight_{0};
  mutable std::mutex status_mutex_;
  ImportStatus status_;
};

// import_state: the status, shown as paused when no run exists and work waits in the store.
ImportStatus import_status(Importer& importer);
// import_cancel: stops the run, or without one empties the stored queue and the status.
void cancel_import(Importer& importer);
// import_dismiss: clears a finished run's report; nothing while a run exists.
void dismiss_import_results(Importer& importer);
// import_skip_long
void skip_long_imports(Importer& importer);

}  // namespace vesko::import

/*
 * Holds what the import shares between its run and the rest of the program: the runner slot, the
 * list of long files and the status shown to the user, each under its own mutex. The runner and
 * its stages report through small methods that go through change_status, which edits the status
 * and emits a copy of it. RecoveryDone is the one-time handover of a recovery's end to the task
 * waiting for it. The free functions at the end answer and change the import from outside a run,
 * and most of them first check whether the runner slot is taken.
 */
#include "import/state.h"

#include <fmt/format.h>

#include "base/log.h"
#include "store/import_queue.h"

namespace vesko::import {

void RecoveryDone::finish(Result<RecoveryEnd> end) {
  {
    std::lock_guard lock(mutex_);
    // The first end wins; later calls change nothing.
    if (end_) return;
    end_ = std::move(end);
  }
  // Signalled only after the end is stored and the lock released, so a woken waiter finds the end
  // in place and the mutex free.
  done_.request_stop();
}

Result<RecoveryEnd> RecoveryDone::end() const {
  std::lock_guard lock(mutex_);
  if (!end_) return err("the recovery has not ended");
  return *end_;
}

// Uses a stop signal as a one-time event. It carries no result, so the caller reads end()
// afterwards.
Task<void> RecoveryDone::wait() {
  co_await wait_for_stop(done_.token());
}

std::string queue_end_text(const QueueEnd& end) {
  if (std::holds_alternative<Finished>(end)) return "Finished";
  if (std::holds_alternative<Cancelled>(end)) return "Cancelled";
  // Writing the reason as JSON puts it in quotes and escapes it, which keeps the log text on one
  // line.
  return fmt::format("Paused({})", json::write(std::get<Paused>(end).reason));
}

void Importer::replace_long_files(std::vector<ImportFile> files) {
  std::lock_guard lock(long_mutex_);
  long_files_ = std::move(files);
}

// Hands the list over and leaves an empty one, so the same files can't be taken twice.
std::vector<ImportFile> Importer::take_long_files() {
  std::lock_guard lock(long_mutex_);
  return std::exchange(long_files_, {});
}

std::vector<ImportFile> Importer::long_files() const {
  std::lock_guard lock(long_mutex_);
  return long_files_;
}

// Checks and claims under one lock. Each run gets a fresh stop signal, so an earlier run's stop
// can't reach it.
std::optional<StopToken> Importer::set_runner() {
  std::lock_guard lock(runner_mutex_);
  if (runner_) return std::nullopt;
  runner_.emplace();
  return runner_->token();
}

void Importer::clear_runner(const StopToken& stop) {
  std::lock_guard lock(runner_mutex_);
  // Frees the slot only for the run that holds it; a late call with an old token leaves a newer
  // run in place.
  if (runner_ && runner_->token() == stop) runner_.reset();
}

bool Importer::runner() const {
  std::lock_guard lock(runner_mutex_);
  return runner_.has_value();
}

// Only asks for the stop. The slot stays taken until the run has wound up and calls clear_runner.
bool Importer::stop_runner() {
  std::lock_guard lock(runner_mutex_);
  if (!runner_) return false;
  runner_->request_stop();
  return true;
}

ImportStatus Importer::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

// Emits after the lock is released, so a listener may call status() without deadlocking on the
// mutex. `change` runs under that lock and must not call back into methods that take it.
template <class F>
void Importer::change_status(F&& change) {
  ImportStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    change(status_);
    copy = status_;
  }
  ports_.emitter.emit(events::import_progress, copy);
}

// During a run the total grows, so 3 files plus 2 more show 5. Otherwise the last run's results
// are wiped and the total starts at 2.
void Importer::add_queued_files(std::uint64_t n) {
  change_status([n](ImportStatus& s) {
    if (s.running) {
      s.total += n;
    } else {
      s = ImportStatus{};
      s.total = n;
    }
  });
}

void Importer::mark_run_started(std::uint64_t files, std::uint64_t summaries) {
  change_status([&](ImportStatus& s) {
    s.running = true;
    s.paused.reset();
    s.cancelled = false;
    // A total set by add_queued_files is kept. It is zero when the queue is left from an earlier
    // session, and then the stored file count stands in.
    if (s.total == 0) s.total = files;
    s.summaries_left = summaries;
  });
}

void Importer::show_reading_item(const std::string& name) {
  change_status([&](ImportStatus& s) {
    s.current = ImportItem{name, ImportStage::reading, 0, 0, {}};
  });
}

void Importer::show_decoding_item(const std::string& name, double total_secs) {
  change_status([&](ImportStatus& s) {
    s.current = ImportItem{name, ImportStage::decoding, 0, total_secs, {}};
  });
}

void Importer::set_decoding_progress(double secs) {
  change_status([secs](ImportStatus& s) {
    // Progress arriving after the item was cleared is ignored.
    if (s.current) s.current->done_secs = secs;
  });
}

void Importer::show_sending_item(const std::string& name, double total_secs, std::int64_t note_id) {
  change_status([&](ImportStatus& s) {
    s.current = ImportItem{name, ImportStage::sending, 0, total_secs, note_id};
  });
}

void Importer::record_file_result(const std::string& name, const FileOutcome& outcome) {
  ImportResult result{name, ImportOutcome::imported, "", std::nullopt};
  if (const auto* imported = std::get_if<Imported>(&outcome)) {
    result.note_id = imported->note_id;
    result.message = imported->message;
  } else if (const auto* skipped = std::get_if<Skipped>(&outcome)) {
    result.result = ImportOutcome::skipped;
    result.message = skipped->message;
  } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
    result.result = ImportOutcome::failed;
    result.message = failed->message;
  } else {
    // Stop and Cancelled are no result of a file: they add no line and don't count as done.
    return;
  }
  change_status([&](ImportStatus& s) {
    s.done += 1;
    s.current.reset();
    s.results.push_back(std::move(result));
  });
}

void Importer::add_summary_waiting() {
  change_status([](ImportStatus& s) { s.summaries_left += 1; });
}

void Importer::show_summary_item(const std::string& name, std::int64_t note_id) {
  change_status([&](ImportStatus& s) {
    s.current = ImportItem{name, ImportStage::summary, 0, 0, note_id};
  });
}

void Importer::set_summaries_left(std::uint64_t n) {
  change_status([n](ImportStatus& s) { s.summaries_left = n; });
}

// Leaves `done` alone, which counts files and not summaries.
void Importer::record_summary_failure(const std::string& name, std::int64_t note_id,
                                      const std::string& sentence) {
  change_status([&](ImportStatus& s) {
    s.results.push_back(ImportResult{
        name, ImportOutcome::failed,
        fmt::format("No summary: {} You can write one from the note.", sentence), note_id});
  });
}

void Importer::mark_run_ended(std::uint64_t summaries, const QueueEnd& end) {
  change_status([&](ImportStatus& s) {
    s.running = false;
    s.current.reset();
    s.summaries_left = summaries;
    if (std::holds_alternative<Cancelled>(end)) {
      s.cancelled = true;
    } else {
      s.cancelled = false;
      // A finished run needs no reset here, because mark_run_started already cleared the reason.
      if (const auto* paused = std::get_if<Paused>(&end)) s.paused = paused->reason;
    }
  });
}

void Importer::reset_status() {
  change_status([](ImportStatus& s) { s = ImportStatus{}; });
}

void Importer::emit_library_changed() const {
  ports_.emitter.emit(events::library_changed);
}

bool Importer::reading_or_decoding() const {
  std::lock_guard lock(status_mutex_);
  return status_.current && (status_.current->stage == ImportStage::reading ||
                             status_.current->stage == ImportStage::decoding);
}

// The live status is enough while a run exists or when it already names a pause. Otherwise the
// stored queue is read: after a restart with two files waiting and no stored pause, the answer
// carries the signed-out text. Only the returned copy is changed.
ImportStatus import_status(Importer& importer) {
  ImportStatus copy = importer.status();
  if (importer.runner() || copy.paused) return copy;
  auto counts = store::import_queue_counts(importer.history());
  if (!counts || (counts->files == 0 && counts->summaries == 0)) return copy;
  // A queue left waiting shows why: its stored pause, or the sign-in a start waits for.
  auto pause = store::read_import_pause(importer.history());
  if (pause && *pause)
    copy.paused = (*pause)->reason;
  else
    copy.paused = std::string(kSignedOutText);
  return copy;
}

// With a run going, the status is left to mark_run_ended, which marks it cancelled. Without one,
// nobody else would empty the queue, so it happens here and the status goes back to blank.
void cancel_import(Importer& importer) {
  // The run ends itself as cancelled, emptying the queue on its way out.
  if (importer.stop_runner()) return;
  if (auto cleared = store::clear_import_queue(importer.history()); !cleared)
    log::warn(kImportTarget, "import: emptying the queue: {}", cleared.error());
  importer.reset_status();
}

void dismiss_import_results(Importer& importer) {
  // A run still reports into this status, so it is left alone until the slot is free.
  if (importer.runner()) return;
  importer.reset_status();
}

void skip_long_imports(Importer& importer) {
  // Taking the list and dropping it is what forgets the files.
  importer.take_long_files();
}

}  // namespace vesko::import

/*
 * Sends an imported recording by starting its note's recovery, following that to its end and
 * turning the end into a file outcome for the runner. RecoveriesForImport starts the recovery and
 * spawns a small task that passes its outcome into a shared RecoveryDone, on which run_recovery
 * waits. If the note is already being recovered from elsewhere, the note is polled instead and its
 * stored state gives the result. A stop of the run is handed to the recovery, and the half-made
 * note is discarded only after the recovery has ended. The allowance check reads the account reply
 * and stands apart from this path.
 */
#include "import/sending.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/note_edits.h"

namespace vesko::import {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// A missing key and a value of another type both give none.
std::optional<double> number_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_f64();
}

// A failed read and a missing note look the same to the caller; where the difference matters,
// get_note is called directly.
Task<std::optional<Note>> read_note(const Importer& importer, std::int64_t note_id) {
  store::History* history = &importer.ports().history;
  auto job = [history, note_id] { return store::get_note(*history, note_id); };
  auto note = co_await blocking(std::move(job));
  if (!note) co_return std::nullopt;
  co_return std::move(*note);
}

// Races the recovery's end against the run's stop; once the stop came, asks the recovery to
// stop and waits for it alone.
Task<Result<RecoveryEnd>> recovery_or_stop(ImportContext& ctx, std::int64_t note_id,
                                           RecoveryDone& done) {
  // Once the stop is set, a race against it would be won at once on every pass. This flag makes
  // the loop cancel once and from then on wait for the recovery alone.
  bool stop_seen = false;
  while (!done.finished()) {
    if (!stop_seen && ctx.stopped()) {
      stop_seen = true;
      ctx.ports().recoveries.cancel_recovery(note_id);
      // Checks `done` again first, as the recovery may have finished meanwhile.
      continue;
    }
    auto ended = done.wait();
    if (stop_seen) {
      co_await std::move(ended);
    } else {
      auto stopped = wait_for_stop(ctx.stop);
      // Which side won doesn't matter here: the loop's conditions look at both again.
      co_await (std::move(ended) || std::move(stopped));
    }
  }
  co_return done.end();
}

// Another recovery of the note runs (the user pressed Recover): wait for it, then read what it
// left.
Task<RecoveryEnd> wait_for_other_recovery(ImportContext& ctx, std::int64_t note_id) {
  const ImportPorts& ports = ctx.ports();
  // A recovery started elsewhere has no RecoveryDone to wait on, so its state is asked for every
  // half second.
  while (ports.recoveries.is_recovering(note_id)) {
    if (ctx.stopped()) ports.recoveries.cancel_recovery(note_id);
    co_await sleep_or_stop(ctx.clock(), 500ms, ctx.stop);
  }
  auto note = co_await read_note(ctx.importer, note_id);
  if (!note) co_return RecoveryEnd{RecoveryEnd::Kind::stopped, {}};
  // Looked at before the stop, so a note completed just as the run was cancelled counts as
  // finished and is kept.
  if (note->state == NoteState::done) co_return RecoveryEnd{RecoveryEnd::Kind::finished, {}};
  if (ctx.stopped()) co_return RecoveryEnd{RecoveryEnd::Kind::stopped, {}};
  std::string sentence =
      note->error && !note->error->empty() ? *note->error : std::string(kRecordingNotSentText);
  co_return RecoveryEnd{RecoveryEnd::Kind::failed, std::move(sentence)};
}

// Reports failures as a RecoveryEnd with a sentence for the user, so its caller has one kind of
// answer to handle.
Task<RecoveryEnd> run_recovery(ImportContext& ctx, std::int64_t note_id) {
  const ImportPorts& ports = ctx.ports();
  std::shared_ptr<RecoveryDone> done = ports.recoveries.start_recovery(note_id);
  if (done) {
    auto end = co_await recovery_or_stop(ctx, note_id, *done);
    if (!end) {
      log::warn(kImportTarget, "import: the recovery of note {} ended without a result: {}",
                note_id, end.error());
      co_return RecoveryEnd{RecoveryEnd::Kind::failed, std::string(kSendingDiedText)};
    }
    co_return std::move(*end);
  }
  // start_recovery gives null both when it couldn't start and when another recovery has the note;
  // this tells the two apart.
  if (!ports.recoveries.is_recovering(note_id))
    co_return RecoveryEnd{RecoveryEnd::Kind::failed, std::string(kCouldNotStartSendingText)};
  co_return co_await wait_for_other_recovery(ctx, note_id);
}

RecoveryEnd recovery_end(const notes::RecoveryOutcome& outcome) {
  if (std::holds_alternative<notes::recovery::Done>(outcome))
    return {RecoveryEnd::Kind::finished, {}};
  if (const auto* failed = std::get_if<notes::recovery::Failed>(&outcome))
    return {RecoveryEnd::Kind::failed, failed->text};
  // Every outcome besides Done and Failed counts as stopped.
  return {RecoveryEnd::Kind::stopped, {}};
}

// Hands the recovery task's end on to the import that waits for it.
Task<void> pass_on_recovery_end(std::shared_ptr<notes::RecoveryHandle> handle,
                                std::shared_ptr<RecoveryDone> done) {
  co_await handle->wait();
  // `done` is finished on both branches; without that the import would wait on it forever.
  if (auto outcome = handle->outcome())
    done->finish(recovery_end(*outcome));
  else
    done->finish(err("the recovery ended without an outcome"));
}

}  // namespace

// Null means that no recovery was started by this call. The spawned task shares ownership of the
// handle and of `done`, so both outlive a caller that lets go early.
std::shared_ptr<RecoveryDone> RecoveriesForImport::start_recovery(std::int64_t note_id) {
  auto started = recoveries_.start_recoveries({note_id});
  if (started.empty() || !started.back().handle) return nullptr;
  auto done = std::make_shared<RecoveryDone>();
  spawn(pass_on_recovery_end(started.back().handle, done), "import-recovery-end");
  return done;
}

bool RecoveriesForImport::is_recovering(std::int64_t note_id) {
  return recoveries_.is_recovering(note_id);
}

bool RecoveriesForImport::cancel_recovery(std::int64_t note_id) {
  return recoveries_.cancel_recovery(note_id);
}

std::vector<std::int64_t> RecoveriesForImport::recovering_ids() {
  std::vector<std::int64_t> ids;
  for (const RecoverProgress& p : recoveries_.running_progress()) ids.push_back(p.note_id);
  return ids;
}

// 3600 daily and 3599.5 used seconds leave 0.5, which counts as used up; 3599 used leave exactly
// 1.0, which doesn't. More used than allowed gives a negative rest and counts as used up too.
bool allowance_used_up(const json::Value& account) {
  const json::Value* quota = account.find("notes_quota");
  if (!quota || !quota->is_object()) return false;
  auto daily = number_at(*quota, "daily_seconds");
  auto used = number_at(*quota, "used_seconds");
  if (!daily || !used) return false;
  // A remaining time that is no number (infinities on both sides) is no reason to stop.
  return *daily - *used < 1.0;
}

Task<bool> check_notes_allowance(const Importer& importer) {
  // Without a sign-in the account isn't asked for, and the answer is the same as for a failed
  // request.
  if (!importer.signed_in()) co_return false;
  auto account = co_await importer.ports().host.account();
  co_return account&& allowance_used_up(*account);
}

Task<void> discard_cancelled_import(const Importer& importer, std::int64_t note_id) {
  store::History* history = &importer.ports().history;
  auto job = [history, note_id] {
    return store::delete_note_rows(*history, std::vector<std::int64_t>{note_id});
  };
  // The rows go first, and what their deletion returns is handed to the host. If it fails, the
  // host is not called and the note stays as it is.
  auto rows = co_await blocking(std::move(job));
  if (!rows) {
    log::warn(kImportTarget, "import: discarding a cancelled import: {}", rows.error());
    co_return;
  }
  co_await importer.ports().host.delete_notes(std::move(*rows));
}

// The note must already be stored. Finished, Skipped and Failed outcomes let the runner go on to
// the next file, while Stop and Cancelled end the run.
Task<FileOutcome> send_imported_recording(ImportContext& ctx, std::string name,
                                          std::int64_t note_id, double seconds,
                                          std::optional<std::string> notice) {
  Importer& importer = ctx.importer;
  importer.emit_library_changed();
  importer.show_sending_item(name, seconds, note_id);

  RecoveryEnd end = co_await run_recovery(ctx, note_id);

  if (notice) {
    // After the recovery's own writes, so its error comes first.
    store::History* history = &ctx.ports().history;
    // Appends instead of replacing: an error "A." and a notice "B." become "A. B.".
    auto job = [history, note_id, notice = *notice] {
      return store::update_note(*history, note_id, [&notice](Note& note) {
        if (!note.error || note.error->empty())
          note.error = notice;
        else
          note.error = *note.error + " " + notice;
      });
    };
    if (auto updated = co_await blocking(std::move(job)); !updated)
      log::warn(kImportTarget, "import: storing the notice of note {}: {}", note_id,
                updated.error());
  }

  switch (end.kind) {
    case RecoveryEnd::Kind::finished: {
      // A recovery that finishes may still have sent only part of the recording (the day's
      // allowance ran out between two pieces). The note then says what is missing and keeps
      // the recording, and the file's line must not read as a whole import.
      auto note = co_await read_note(importer, note_id);
      // A note that can't be read is reported as a plain import, since the recovery itself said it
      // finished.
      if (!note || note->state != NoteState::partial) co_return Imported{note_id, {}};
      std::string message = "Only part of it was transcribed.";
      if (note->error && !note->error->empty()) message += " " + *note->error;
      message += " Open it and press Recover to send the rest.";
      Imported partial{note_id, std::move(message)};
      co_return partial;
    }
    case RecoveryEnd::Kind::stopped: {
      // Only the run's own stop discards the note. A recovery stopped from elsewhere leaves the
      // note alone and skips just this file.
      if (ctx.stopped()) {
        co_await discard_cancelled_import(importer, note_id);
        co_return Cancelled{};
      }
      // Only a note known to be gone was deleted; one that can't be read now is still kept.
      store::History* history = &ctx.ports().history;
      auto job = [history, note_id] { return store::get_note(*history, note_id); };
      auto note = co_await blocking(std::move(job));
      if (note && !*note) co_return Skipped{"Deleted while it was being imported."};
      co_return Skipped{"Stopped. It's saved as Not processed."};
    }
    case RecoveryEnd::Kind::failed:
      break;
  }
  // These two reasons would hit the following recordings as well, so the whole queue pauses. The
  // file's line is recorded here because the runner records nothing for a Stop.
  if (end.sentence == kSignedOutText || end.sentence == kAllowanceText) {
    importer.record_file_result(
        name, Failed{fmt::format("{} It's saved as Not processed.", end.sentence)});
    co_return Stop{end.sentence};
  }
  co_return Failed{fmt::format(
      "{} It's saved as Not processed; open it and press Recover to try again.", end.sentence)};
}

}  // namespace vesko::import

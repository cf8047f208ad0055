/*
 * Waits for summaries that the service finishes late and stores them in their notes. At start-up
 * resume_all spawns resume_listed, which spawns one resume per waiting note; each of these runs
 * apply, the polling loop that a session can also call directly. Every way out of apply reports
 * "done" or, through give_up, "none". Database and file work goes through blocking, off the
 * coroutine's own thread. The spawned tasks use deps_ through this object, so it and what deps_
 * refers to must outlive them.
 */
#include "notes/pending_summaries.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "notes/markdown.h"
#include "records/events.h"
#include "service/api.h"
#include "service/service_error.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_states.h"

namespace vesko::notes {

NoteFileWriter& markdown_note_files() {
  struct Markdown final : NoteFileWriter {
    void rewrite_note_file(store::History& history, std::int64_t note_id) override {
      // False means the file is written without first comparing it with the rendered text.
      update_note_file(history, note_id, false);
    }
  };
  // One object without state serves the whole program, so the reference stays valid for
  // PendingSummaryDeps to keep.
  static Markdown files;
  return files;
}

namespace {

constexpr std::string_view kLog = "vesko_lib::notes";

// Takes everything by value so that the coroutine's frame owns it: the shared pointer keeps the
// client alive for as long as the request uses the reference to it.
Task<service::ServiceResult<NotesStatus>> fetch_owned(std::shared_ptr<service::HttpClient> http,
                                                      std::string base, std::string token,
                                                      std::string session_id) {
  co_return co_await service::fetch_server_note(*http, std::move(base), std::move(token),
                                                std::move(session_id));
}

}  // namespace

void emit_note_summary(shell::Emitter* emitter, std::int64_t note_id, std::string_view state) {
  if (emitter) emitter->emit(events::note_summary, NoteSummaryUpdate{note_id, std::string(state)});
}

// The session id is a reference, so the caller's string must live until this task ends; apply's
// own parameter does.
Task<void> PendingSummaries::give_up(std::int64_t note_id, const std::string& session_id) {
  // Cleared only while the column still names this session: a summary written meanwhile, or
  // another wait, keeps what it set.
  auto clear = [history = deps_.history, note_id, session_id] {
    return store::clear_summary_server_id(*history, note_id, session_id);
  };
  // A failed clear is only logged and "none" is still reported. The note then goes on naming the
  // session.
  if (Status cleared = co_await blocking(std::move(clear)); !cleared)
    log::warn(kLog, "notes: forgetting the pending summary: {}", cleared.error());
  log::info(kLog, "notes: summary {}", "none");
  emit_note_summary(deps_.emitter, note_id, "none");
}

Task<void> PendingSummaries::apply(std::int64_t note_id, std::string session_id,
                                   std::vector<Segment> segments) {
  emit_note_summary(deps_.emitter, note_id, "pending");
  auto token = deps_.account.token();
  // Without a signed-in account there is nothing to poll with, so the note stops waiting at once.
  // The token and address read here serve the whole wait.
  if (!token) co_return co_await give_up(note_id, session_id);
  const std::string base = deps_.account.settings().server_url;
  Clock& clock = *deps_.clock;
  const auto deadline = clock.now() + kPendingSummaryDeadline;

  std::optional<NotesStatus> finished;
  while (!finished) {
    // Checked before each sleep. With 300 seconds and a poll every 2, at most 150 requests are
    // made, and the last can start right at the deadline.
    if (clock.now() >= deadline) co_return co_await give_up(note_id, session_id);
    co_await clock.sleep_for(kPendingSummaryPoll);
    auto fetching = fetch_owned(deps_.http, base, *token, session_id);
    auto status = co_await std::move(fetching);
    if (!status) {
      // A passing failure costs one round and is bounded by the deadline; any other error ends the
      // wait.
      if (service::is_transient_error(status.error())) continue;
      co_return co_await give_up(note_id, session_id);
    }
    if (status->summary_status == "pending") continue;
    // No longer pending, yet without a summary: the service is finished and none will come.
    if (!status->summary) co_return co_await give_up(note_id, session_id);
    finished = std::move(status).value();
  }

  // The segments the service reports win over the caller's, since they are the ones its summary
  // was written from.
  std::vector<Segment> summarized = finished->segments ? *finished->segments : std::move(segments);
  auto store = [history = deps_.history, note_id, session_id, summary = *finished->summary,
                summarized = std::move(summarized)] {
    return store::store_summary_if_pending(*history, note_id, session_id, summary, summarized);
  };
  auto stored = co_await blocking(std::move(store));
  if (!stored) {
    log::error(kLog, "notes: saving the summary: {}", stored.error());
    co_return co_await give_up(note_id, session_id);
  }
  // False means the note stopped waiting for this session in the meantime, so nothing was stored.
  // The clear in give_up is bound to the same session and leaves newer data alone.
  if (!*stored) co_return co_await give_up(note_id, session_id);

  {
    // Comes after the store because the file is rendered from the row. A failure here is logged
    // only; the summary is already saved, so "done" still follows.
    auto rewrite = [&files = deps_.files, history = deps_.history, note_id] {
      files.rewrite_note_file(*history, note_id);
    };
    if (Status done = co_await blocking(std::move(rewrite)); !done)
      log::warn(kLog, "notes: rewriting the file of note {}: {}", note_id, done.error());
  }
  if (deps_.emitter) deps_.emitter->emit(events::library_changed);
  log::info(kLog, "notes: summary {}", "added");
  emit_note_summary(deps_.emitter, note_id, "done");
}

Task<void> PendingSummaries::resume(std::int64_t note_id, std::string session_id) {
  log::info(kLog, "notes: resuming a pending summary");
  auto read = [history = deps_.history, note_id] { return store::get_note(*history, note_id); };
  auto note = co_await blocking(std::move(read));
  std::vector<Segment> segments;
  // A failed read or a missing note leaves the list empty and the wait goes on, since the segments
  // are only a fallback.
  if (note && *note) segments = std::move((*note)->segments);
  // The session id is copied, not moved, because the delete below still needs it.
  auto waiting = apply(note_id, session_id, std::move(segments));
  co_await std::move(waiting);

  // The service keeps its copy of the session until the wait for its summary is over.
  auto token = deps_.account.token();
  // The token is read again because the wait can last minutes and the user may have signed out.
  if (!token) co_return;
  std::string base = deps_.account.settings().server_url;
  auto forget = service::delete_server_note(*deps_.http, std::move(base), std::move(*token),
                                            std::move(session_id));
  // The outcome of the delete is not looked at. It is requested whether the wait ended with a
  // summary or without one.
  co_await std::move(forget);
}

bool PendingSummaries::resume_all() {
  std::error_code ec;
  // The error_code overload doesn't throw; a path that can't be examined counts as no database.
  if (!std::filesystem::exists(deps_.history->path(), ec)) return false;
  if (!deps_.account.token()) return false;
  spawn(resume_listed(), "resume_pending_summaries");
  // True means the listing was started, not that any note is waiting.
  return true;
}

Task<void> PendingSummaries::resume_listed() {
  auto list = [history = deps_.history] { return store::notes_with_pending_summary(*history); };
  auto waiting = co_await blocking(std::move(list));
  if (!waiting) {
    log::warn(kLog, "notes: pending summaries: {}", waiting.error());
    co_return;
  }
  // Each task takes over its own session id, so none depends on the list, which is gone when this
  // coroutine ends.
  for (auto& [id, session_id] : *waiting)
    spawn(resume(id, std::move(session_id)), "resume_summary_task");
}

}  // namespace vesko::notes

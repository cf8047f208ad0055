/*
 * Writes one note's summary from start to finish and keeps the state that writers and the batch
 * share. A first summary and a restyle both run through write_summary: mark the note, wait for the
 * gate, read the note, ask the service, store the answer, rewrite the note's file and tell the
 * pages. Failures before the store step has succeeded leave as a SummaryError, whose kind tells
 * the batch whether to pass over the note, count a failure or end. The pending marks and the batch
 * state sit behind two separate locks.
 */
#include "search/summaries.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "notes/pending_summaries.h"
#include "service/api.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/text_rules.h"

namespace vesko::search {

namespace {

constexpr std::string_view kLog = "vesko_lib::summarize";

// `wait` stays false here. Only the busy, rate-limited and too-many answers in
// summary_error_from_api set it.
SummaryError refusal(std::string message, SummaryErrorKind kind = SummaryErrorKind::skip) {
  return SummaryError{std::move(message), false, kind};
}

// The kind is stop because a store that fails for this note is expected to fail for the next one
// too, so a batch ends instead of going through its whole list.
SummaryError store_failure(std::string_view text) {
  return refusal(fmt::format("Reading the notes: {}", text), SummaryErrorKind::stop);
}

// A stored summary of nothing but white space counts as none, so summarize_note may still write
// one.
bool has_summary_text(const Note& note) {
  return note.summary && !trim_white_space(note.summary->summary).empty();
}

// The arguments come by value so that the coroutine's frame owns them across the wait.
// post_summary gets the client as a plain object, and it is `http` that keeps that object alive
// until the reply is in.
Task<service::ServiceResult<NoteSummary>> post_owned(std::shared_ptr<service::HttpClient> http,
                                                     std::string base, std::string token,
                                                     std::vector<Segment> segments,
                                                     std::optional<std::string> style,
                                                     std::shared_ptr<Gate::Hold> hold) {
  // The gate stays held for as long as the request runs, also when its writer was stopped
  // and no longer waits for it: one summary at a time is what the service sees.
  (void)hold;
  co_return co_await service::post_summary(*http, std::move(base), std::move(token),
                                           std::move(segments), std::move(style));
}

}  // namespace

// --- Summarizer -----------------------------------------------------------------------------

bool Summarizer::is_pending(std::int64_t note_id) const {
  std::lock_guard lock(pending_mutex_);
  return pending_.count(note_id) != 0;
}

bool Summarizer::busy() const {
  {
    std::lock_guard lock(pending_mutex_);
    if (!pending_.empty()) return true;
  }
  // The pending lock is already released here. The two are taken one after the other and not
  // nested, so they cannot deadlock against each other.
  std::lock_guard lock(batch_mutex_);
  return batch_.running;
}

bool Summarizer::add_pending(std::int64_t note_id) {
  std::lock_guard lock(pending_mutex_);
  // Test and mark are one step under the lock: of two callers with the same note, one gets true
  // and the other false.
  return pending_.insert(note_id).second;
}

void Summarizer::remove_pending(std::int64_t note_id) {
  std::lock_guard lock(pending_mutex_);
  pending_.erase(note_id);
}

SummaryBatchProgress Summarizer::batch_progress() const {
  std::lock_guard lock(batch_mutex_);
  return batch_;
}

void Summarizer::store_batch_progress(const SummaryBatchProgress& progress) {
  std::lock_guard lock(batch_mutex_);
  batch_ = progress;
}

// The running check and the new state share one lock, so of two starts at the same moment only one
// gets a token. `progress` must have `running` set, or a second start would be let in.
std::optional<StopToken> Summarizer::start_batch(const SummaryBatchProgress& progress) {
  std::lock_guard lock(batch_mutex_);
  if (batch_.running) return std::nullopt;
  batch_ = progress;
  // Each batch gets a fresh source, so a stop asked of an earlier batch does not reach this one.
  stop_.emplace();
  return stop_->token();
}

// `progress` must have `running` false: it is what start_batch tests, and a true left here would
// refuse the batches that follow.
void Summarizer::end_batch(const SummaryBatchProgress& progress) {
  std::lock_guard lock(batch_mutex_);
  stop_.reset();
  batch_ = progress;
}

void Summarizer::stop_batch() {
  std::lock_guard lock(batch_mutex_);
  if (stop_) stop_->request_stop();
}

PendingMark::~PendingMark() {
  // A mark that was moved from holds null, so only the last owner unmarks the note and reports its
  // state.
  if (!summarizer_) return;
  // The note is unmarked before the pages are told, so a page that asks again on hearing the event
  // no longer finds this mark.
  summarizer_->remove_pending(note_id_);
  emit_note_summary_state(summarizer_->deps().emitter, note_id_, written_ ? "done" : "none");
}

// --- the rules ------------------------------------------------------------------------------

SummaryResult<PendingMark> with_pending(Summarizer& summarizer, std::int64_t note_id) {
  // A refusal returns before any PendingMark exists. Building one first would make its destructor
  // remove the mark that belongs to the other writer.
  if (!summarizer.add_pending(note_id))
    return err(refusal("A summary is already being written for it."));
  emit_note_summary_state(summarizer.deps().emitter, note_id, "pending");
  return PendingMark(&summarizer, note_id);
}

void emit_note_summary_state(shell::Emitter* emitter, std::int64_t note_id,
                             std::string_view state) {
  notes::emit_note_summary(emitter, note_id, state);
}

// This only ever sets the flag. One that the note already carries stays, even when this program is
// not writing its summary.
Note mark_summary_pending(const Summarizer& summarizer, Note note) {
  if (summarizer.is_pending(note.id)) note.summary_pending = true;
  return note;
}

// A busy or rate-limited service is told in its own words when they make a sentence.
constexpr const char* kSummaryBusy = "Vesko's server is busy right now. Try again in a minute.";
constexpr const char* kSummaryTooMany =
    "Vesko's server is getting too many requests. Wait a minute, then try again.";

// Picks the sentence and the kind, from the most certain sign to the least: a refused token, then
// the code in the server's reply, then no server reply at all. The kind matters to the batch: stop
// ends it, skip passes over the note, and fail counts towards its limit of failures in a row.
SummaryError summary_error_from_api(const service::ServiceError& error) {
  if (error.unauthorized())
    return refusal("Your session expired. Sign in again.", SummaryErrorKind::stop);
  if (const ErrorBody* body = error.server()) {
    const std::string& code = body->error;
    if (code == "busy")
      return SummaryError{is_sentence(body->message) ? body->message : std::string(kSummaryBusy),
                          true, SummaryErrorKind::stop};
    if (code == "rate_limited")
      return SummaryError{is_sentence(body->message) ? body->message : std::string(kSummaryTooMany),
                          true, SummaryErrorKind::stop};
    // This code says nothing about the cause, so the HTTP status decides. All its outcomes are
    // stop, since none of them is about the one note.
    if (code == "http") {
      switch (service::status_meaning(error)) {
        case service::StatusMeaning::too_many:
          return SummaryError{kSummaryTooMany, true, SummaryErrorKind::stop};
        case service::StatusMeaning::account:
          return refusal(
              "Vesko's server won't write summaries for this account (HTTP 402). Check your "
              "account with the service, then try again.",
              SummaryErrorKind::stop);
        case service::StatusMeaning::server_down:
          return refusal(fmt::format("Vesko's server couldn't write the summary ({}). Try again "
                                     "in a few minutes.",
                                     body->message),
                         SummaryErrorKind::stop);
        // These two leave the switch and get the general sentence below it.
        case service::StatusMeaning::unknown:
        case service::StatusMeaning::refused:
          break;
      }
      return refusal(
          fmt::format("The server didn't understand the request; it may need an update ({}).",
                      body->message),
          SummaryErrorKind::stop);
    }
    // These codes are about this note's text or request, so the batch passes over it and does not
    // count a failure.
    if (code == "too_long" || code == "too_short" || code == "too_large" || code == "bad_request")
      return refusal(body->message, SummaryErrorKind::skip);
    // A code not handled above may concern this note alone, so the batch goes on, but a run of
    // such failures ends it.
    return refusal(body->message, SummaryErrorKind::fail);
  }
  // The error carries no server reply here, so it describes itself, and the next note would likely
  // meet the same trouble.
  return refusal(error.display(), SummaryErrorKind::stop);
}

bool is_summary_style(std::string_view style) {
  return std::find(kSummaryStyles.begin(), kSummaryStyles.end(), style) != kSummaryStyles.end();
}

std::optional<SummaryError> check_summary_style(std::string_view asked, const NoteSummary& got) {
  // With no style returned, a request for "general" passes, while one for "lecture" compares
  // "general" with "lecture" and is refused.
  std::string_view returned = got.style.empty() ? std::string_view("general") : got.style;
  if (returned == asked) return std::nullopt;
  return refusal("The server can't write that style yet. It may need an update.");
}

// --- writing one summary --------------------------------------------------------------------

Task<SummaryResult<NoteSummary>> fetch_summary(Summarizer& summarizer, std::int64_t note_id,
                                               std::vector<Segment> segments,
                                               std::optional<std::string> style,
                                               std::shared_ptr<Gate::Hold> hold) {
  const SummaryDeps& deps = summarizer.deps();
  auto token = deps.account.token();
  // Checked when the request is about to go out, not when the writer began: the sign-in may have
  // ended while the writer waited for the gate.
  if (!token) co_return err(refusal("Sign in to write summaries.", SummaryErrorKind::stop));
  std::string server = deps.account.settings().server_url;
  // Stopping the task ends the request with it; the gate is held until the request has ended.
  auto posting = post_owned(deps.http, std::move(server), std::move(*token), std::move(segments),
                            std::move(style), std::move(hold));
  auto written = co_await std::move(posting);
  if (written) co_return std::move(written).value();
  const service::ServiceError& error = written.error();
  // Signing out here means that later callers find no token and are refused before they send
  // anything.
  if (error.unauthorized()) deps.account.sign_out();
  // The log gets the error's detail; the person gets the sentence made on the next line.
  log::warn(kLog, "summary: note {}: {}", note_id, error.detail());
  co_return err(summary_error_from_api(error));
}

namespace {

// The steps that a first summary and a restyle share; `style` is set for a restyle.
Task<SummaryResult<Note>> write_summary(Summarizer& summarizer, std::int64_t note_id,
                                        std::optional<std::string> style) {
  const SummaryDeps& deps = summarizer.deps();
  // The mark comes before the gate, so a note still waiting its turn already shows as pending, and
  // a second request for it is refused at once instead of queueing behind the first.
  auto marked = with_pending(summarizer, note_id);
  if (!marked) co_return err(std::move(marked).error());
  // Declared after the mark, so the gate is given back before the mark goes.
  PendingMark mark = std::move(marked).value();
  Gate::Hold entered = co_await summarizer.gate().enter();
  // Shared because fetch_summary gets a copy. The copy kept here holds the gate past the request,
  // through the store step and the file rewrite, until this function ends.
  auto hold = std::make_shared<Gate::Hold>(std::move(entered));

  store::History* history = deps.history;
  // The note is read only after the gate is entered, so the checks below see changes made during
  // the wait.
  auto read = [history, note_id] { return store::get_note(*history, note_id); };
  auto loaded = co_await pool_step(std::move(read));
  // Three layers are opened in turn: the pool task may have failed, the store may have returned an
  // error, and the store may have found no such note.
  if (!loaded) co_return err(refusal(loaded.error(), SummaryErrorKind::stop));
  if (!loaded->value) co_return err(store_failure(loaded->value.error()));
  if (!*loaded->value) co_return err(refusal("That note doesn't exist any more."));
  Note note = std::move(**loaded->value);

  // A restyle does not ask whether a summary exists, so a note without one gets its first this
  // way. The flag tested here comes with the note as read; this task's own mark is kept in the
  // Summarizer and is not applied to it.
  if (style) {
    if (note.summary_pending)
      co_return err(refusal("The summary is still being written. Try again once it's there."));
  } else if (note.summary_pending || has_summary_text(note)) {
    co_return err(refusal("That note already has a summary."));
  }

  std::vector<Segment> segments = store::note_transcript_text(note);
  // The limit itself is enough: 39 words are refused, 40 go to the service.
  if (store::count_words(segments) < kSummaryMinWords)
    co_return err(refusal("Too little was said to write a summary."));

  // The segments are copied into the call because the store step below needs the same text again.
  auto fetching = fetch_summary(summarizer, note_id, segments, style, hold);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return err(std::move(fetched).error());
  // Checked before anything is stored, so an answer in the wrong style leaves the old summary in
  // place.
  if (style)
    if (auto wrong = check_summary_style(*style, *fetched)) co_return err(std::move(*wrong));

  // The store gets the segments the summary was made from along with it. An empty result is
  // reported below as a note that changed in the meantime, and the new summary is given up.
  auto save = [history, note_id, summary = std::move(*fetched), segments,
               restyle = style.has_value()] {
    return restyle ? store::store_restyled_summary(*history, note_id, summary, segments)
                   : store::store_written_summary(*history, note_id, summary, segments);
  };
  auto stored = co_await pool_step(std::move(save));
  if (!stored) co_return err(refusal(stored.error(), SummaryErrorKind::stop));
  if (!stored->value) co_return err(store_failure(stored->value.error()));
  if (!*stored->value)
    co_return err(refusal("The note changed while its summary was being written."));
  Note saved = std::move(**stored->value);

  // The summary is stored: what follows must happen even when the task is being stopped now.
  co_await asio::this_coro::throw_if_cancelled(false);
  {
    auto rewrite = [&files = deps.files, history, note_id] {
      files.rewrite_note_file(*history, note_id);
    };
    // A failed rewrite is only logged: the summary is already in the store, so the caller still
    // gets success.
    if (Status done = co_await blocking(std::move(rewrite)); !done)
      log::warn(kLog, "summary: rewriting the file of note {}: {}", note_id, done.error());
  }
  if (deps.emitter) deps.emitter->emit(events::library_changed);
  // Set only now, so every earlier return lets the mark report "none". The "done" goes out when
  // `mark` is destroyed, after library_changed.
  mark.set_written();
  if (style)
    log::info(kLog, "summary: note {}: written again as {}", note_id, *style);
  else
    log::info(kLog, "summary: note {}: written", note_id);
  co_return saved;
}

}  // namespace

Task<SummaryResult<Note>> summarize_note(Summarizer& summarizer, std::int64_t note_id) {
  // The empty style selects the first-summary rules, which refuse a note that already has a
  // summary.
  std::optional<std::string> no_style;
  co_return co_await write_summary(summarizer, note_id, std::move(no_style));
}

Task<SummaryResult<Note>> restyle_summary(Summarizer& summarizer, std::int64_t note_id,
                                          std::string style) {
  if (!is_summary_style(style)) co_return err(refusal("That isn't a summary style."));
  auto writing = write_summary(summarizer, note_id, std::move(style));
  co_return co_await std::move(writing);
}

}  // namespace vesko::search

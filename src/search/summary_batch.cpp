/*
 * Runs the background batch that writes missing summaries one note after another.
 * summary_batch_start lists the notes, claims the single batch slot in the Summarizer and spawns
 * summary_batch_task, which races each note against the batch's stop. Progress lives in the task
 * and is copied to the Summarizer and the pages after each note that does not end the loop. The
 * slot is freed last, once the end has been told.
 */
#include "search/summary_batch.h"

#include <fmt/core.h>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.h"
#include "store/note_states.h"

namespace vesko::search {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLog = "vesko_lib::summarize";

Task<Result<Pooled<Result<std::vector<std::int64_t>>>>> notes_to_summarize(
    store::History* history) {
  auto job = [history] { return store::notes_without_summary(*history); };
  co_return co_await pool_step(std::move(job));
}

// The ids, or the command's sentence.
Result<std::vector<std::int64_t>> ids_or_sentence(
    Result<Pooled<Result<std::vector<std::int64_t>>>> listed) {
  // The outer error is the pool task's own text and passes unchanged; the inner one comes from the
  // store and gets the "Reading the notes" lead.
  if (!listed) return err(std::move(listed).error());
  if (!listed->value) return err(fmt::format("Reading the notes: {}", listed->value.error()));
  return std::move(listed->value).value();
}

// One note of the batch: its result, or nothing when the stop came first. An unfinished
// summary is dropped with the race: its request is abandoned and its mark says "none".
Task<std::optional<SummaryResult<Note>>> summary_batch_loop(Summarizer& summarizer, std::int64_t id,
                                                            StopToken stop) {
  // Without this check a batch stopped between two notes would still begin the next one, marking
  // it and telling the pages.
  if (stop.stop_requested()) co_return std::nullopt;
  std::string failure;
  try {
    auto summary = summarize_note(summarizer, id);
    auto stopped = wait_for_stop(stop);
    auto raced = co_await (std::move(summary) || std::move(stopped));
    // Index 1 is the stop's side of the race, index 0 the summary's.
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(raced));
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // the batch itself is stopped
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Anything else ends the batch as a failure it can report.
  co_return SummaryResult<Note>(err(SummaryError{failure, false, SummaryErrorKind::stop}));
}

}  // namespace

void emit_summary_batch(Summarizer& summarizer, const SummaryBatchProgress& progress) {
  // Stored before it is sent, so a page that calls summary_state on hearing the event does not get
  // older numbers.
  summarizer.store_batch_progress(progress);
  if (auto* emitter = summarizer.deps().emitter) emitter->emit(events::summary_batch, progress);
}

Task<Result<SummaryBatchState>> summary_state(Summarizer& summarizer) {
  auto ids = ids_or_sentence(co_await notes_to_summarize(summarizer.deps().history));
  if (!ids) co_return err(std::move(ids).error());
  // The list is read afresh on each call, while `total` was fixed when the batch started, so the
  // two counts need not agree.
  const SummaryBatchProgress p = summarizer.batch_progress();
  co_return SummaryBatchState{ids->size(), p.running, p.total,   p.written,
                              p.failed,    p.skipped, p.stopped, p.message};
}

Task<Status> summary_batch_start(Summarizer& summarizer) {
  const SummaryDeps& deps = summarizer.deps();
  if (!deps.account.token()) co_return err("Sign in to write summaries.");
  auto ids = ids_or_sentence(co_await notes_to_summarize(deps.history));
  if (!ids) co_return err(std::move(ids).error());
  if (ids->empty()) co_return err("Every note that can have a summary has one.");

  SummaryBatchProgress start;
  start.running = true;
  start.total = ids->size();
  // This is the check that counts: two starts may both have listed their notes by now, but only
  // one gets a token. The slot is taken before the task is spawned, so no other start fits in
  // between.
  std::optional<StopToken> stop = summarizer.start_batch(start);
  if (!stop) co_return err("Summaries are already being written.");
  log::info(kLog, "summary: writing {} summaries", ids->size());
  // The ids are moved away here, which is why their number is logged first.
  spawn(summary_batch_task(summarizer, std::move(*ids), std::move(*stop)), "summary_batch");
  co_return Status{};
}

void stop_summary_batch(Summarizer& summarizer) {
  // This only asks. The note being written loses its race, and the task then ends the batch
  // itself.
  summarizer.stop_batch();
}

Task<void> summary_batch_task(Summarizer& summarizer, std::vector<std::int64_t> ids,
                              StopToken stop) {
  SummaryBatchProgress progress;
  progress.running = true;
  progress.total = ids.size();
  std::uint64_t failures_in_a_row = 0;
  emit_summary_batch(summarizer, progress);

  for (std::int64_t id : ids) {
    auto outcome = co_await summary_batch_loop(summarizer, id, stop);
    if (!outcome) {
      // The note that was interrupted is in none of the counts.
      progress.stopped = true;
      break;
    }
    if (*outcome) {
      ++progress.written;
      failures_in_a_row = 0;
      emit_summary_batch(summarizer, progress);
      continue;
    }
    const SummaryError& error = outcome->error();
    // A skip neither counts as a failure nor breaks a run of them: fail, skip, fail, skip, fail
    // still ends the batch.
    if (error.kind == SummaryErrorKind::skip) {
      ++progress.skipped;
      emit_summary_batch(summarizer, progress);
      continue;
    }
    if (error.kind == SummaryErrorKind::stop) {
      // The reason goes into the message and `failed` stays as it was, because the cause lies
      // outside this note.
      progress.message = error.message;
      break;
    }
    ++progress.failed;
    // A written note sets the run back to zero, so fail, fail, written, fail leaves it at 1 and
    // the batch goes on. On the third in a row the loop ends without sending progress; the final
    // event below carries the count and the message.
    if (++failures_in_a_row == kStopAfterFailures) {
      progress.message =
          fmt::format("Stopped after {} failures in a row: {}", kStopAfterFailures, error.message);
      break;
    }
    emit_summary_batch(summarizer, progress);
  }

  // The end is told before the batch is freed: a batch started at once after it must not have
  // its own first progress overtaken by this end.
  progress.running = false;
  // Sent directly and not through emit_summary_batch, which would also store `running` as false. A
  // new batch could then start before end_batch, and end_batch would wipe its stop and progress.
  if (auto* emitter = summarizer.deps().emitter) emitter->emit(events::summary_batch, progress);
  summarizer.end_batch(progress);
  log::info(kLog, "summary: batch over: {} written, {} failed, {} skipped{}", progress.written,
            progress.failed, progress.skipped, progress.stopped ? ", stopped" : "");
}

}  // namespace vesko::search

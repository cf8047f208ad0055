/*
 * Takes rows from the stored queue one at a time and turns each into a finished file or a written
 * summary. start_import_runner claims the importer's single runner slot and spawns run_and_end,
 * which wraps import_runner; that one sets up the status, lets work_queue loop and settles what
 * the loop's end means for the queue and the stored pause. A row stays in the queue until its
 * outcome is known, so a paused run can take it up again. The slot is freed only after the final
 * status is written, and a start while it is taken does nothing.
 */
#include "import/runner.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/local_time.h"
#include "base/log.h"
#include "import/failures.h"
#include "import/file_kinds.h"
#include "import/one_file.h"
#include "import/text_scan.h"
#include "store/import_queue.h"
#include "store/library.h"

namespace vesko::import {
namespace {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

// A failed read counts as an empty queue, so resume_import_queue then starts nothing.
Task<store::ImportCounts> waiting_counts(Importer& importer) {
  store::History* history = &importer.ports().history;
  auto job = [history] { return store::import_queue_counts(*history); };
  auto counts = co_await blocking(std::move(job));
  co_return counts ? *counts : store::ImportCounts{};
}

// A failed removal is only logged; callers go on either way.
Task<void> drop_row(Importer& importer, std::int64_t row_id) {
  store::History* history = &importer.ports().history;
  auto job = [history, row_id] { return store::remove_import(*history, row_id); };
  if (auto removed = co_await blocking(std::move(job)); !removed)
    log::warn(kImportTarget, "import: removing queue row {}: {}", row_id, removed.error());
}

// The note's summary, or none when the stop came first (the request is abandoned then).
Task<std::optional<SummaryAnswer>> run_summary_stage(ImportContext& ctx, std::int64_t note_id) {
  if (ctx.stopped()) co_return std::nullopt;
  const ImportPorts& ports = ctx.ports();
  auto summary = ports.host.summarize(note_id);
  auto stopped = wait_for_stop(ctx.stop);
  // Index 0 of the race is the summary's answer, index 1 the stop.
  auto raced = co_await (std::move(summary) || std::move(stopped));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(raced));
}

// A title of nothing but blanks falls back to the note's imported value, and to an empty name
// without one.
std::string summary_stage_name(const Note& note) {
  if (!trim(note.title).empty()) return note.title;
  return note.imported.value_or("");
}

// A summary stage: the run goes on (none) or ends.
Task<std::optional<QueueEnd>> summary_stage(ImportContext& ctx, const store::QueuedImport& row) {
  Importer& importer = ctx.importer;
  store::History* history = &ctx.ports().history;
  std::optional<Note> note;
  if (row.note_id) {
    const std::int64_t id = *row.note_id;
    auto job = [history, id] { return store::get_note(*history, id); };
    if (auto read = co_await blocking(std::move(job)); read && *read) note = std::move(**read);
  }
  // A row without a note id, a failed read and a note that no longer exists end alike: the row is
  // dropped and the run goes on.
  if (!note) {
    co_await drop_row(importer, row.id);
    co_return std::nullopt;
  }
  const std::string name = summary_stage_name(*note);
  // The row is still queued here, so the summary waits for the next run.
  if (!importer.signed_in()) co_return Paused{std::string(kSignedOutText)};
  importer.show_summary_item(name, note->id);

  int retries = 0;
  std::optional<SummaryAnswer> answer;
  for (;;) {
    answer = co_await run_summary_stage(ctx, note->id);
    if (!answer) co_return Cancelled{};
    // Only a "later" answer with its wait set is asked again. With max_retries at 2 the summary is
    // requested at most three times; the third answer is used whatever it is.
    if (answer->kind != SummaryAnswer::Kind::later || !answer->wait ||
        retries >= ctx.limits.max_retries)
      break;
    ++retries;
    co_await sleep_or_stop(ctx.clock(), ctx.limits.retry_wait, ctx.stop);
    if (ctx.stopped()) co_return Cancelled{};
  }

  // Dropped before counting, so the count below covers only the summaries still to come.
  co_await drop_row(importer, row.id);
  store::ImportCounts counts = co_await waiting_counts(importer);
  switch (answer->kind) {
    case SummaryAnswer::Kind::done:
    case SummaryAnswer::Kind::refused:
      break;
    case SummaryAnswer::Kind::failed:
      importer.record_summary_failure(name, note->id, answer->sentence);
      break;
    // The row was dropped above, so the stage is queued again before pausing. The count taken
    // earlier lacks it, but import_runner counts afresh once the loop has ended.
    case SummaryAnswer::Kind::later: {
      const std::int64_t id = note->id;
      auto job = [history, id] { return store::enqueue_summary_stage(*history, id); };
      (void)co_await blocking(std::move(job));
      co_return Paused{answer->sentence};
    }
  }
  importer.set_summaries_left(counts.summaries);
  importer.emit_library_changed();
  // The gap only separates two summaries; after the last one the run goes straight on.
  if (counts.summaries > 0) co_await sleep_or_stop(ctx.clock(), ctx.limits.summary_gap, ctx.stop);
  co_return std::nullopt;
}

// Looks up the next row afresh on each pass, so rows added during the run are found too. An empty
// queue is Finished, while a queue that can't be read is Paused, which keeps its rows.
Task<QueueEnd> work_queue(ImportContext& ctx) {
  Importer& importer = ctx.importer;
  store::History* history = &ctx.ports().history;
  for (;;) {
    if (ctx.stopped()) co_return Cancelled{};
    auto job = [history] { return store::next_import(*history); };
    auto next = co_await blocking(std::move(job));
    if (!next) {
      log::warn(kImportTarget, "import: reading the queue: {}", next.error());
      co_return Paused{queue_read_failure_text(next.error())};
    }
    if (!*next) co_return Finished{};
    const store::QueuedImport row = **next;

    if (row.summary) {
      if (auto end = co_await summary_stage(ctx, row)) co_return std::move(*end);
      continue;
    }
    const std::string name = file_display_name(row.path);
    importer.show_reading_item(name);
    FileOutcome outcome = co_await import_one(ctx, row, name);
    // The row stays queued for a later run. No result is recorded here, since
    // send_imported_recording records the file's line itself before it answers Stop.
    if (auto* stop = std::get_if<Stop>(&outcome)) co_return Paused{stop->reason};
    if (std::holds_alternative<Cancelled>(outcome)) co_return Cancelled{};
    importer.record_file_result(name, outcome);
    co_await drop_row(importer, row.id);
    importer.emit_library_changed();
  }
}

std::int64_t now_of(const ImportPorts& ports) {
  return ports.host.now_ms();
}

// Whichever way the run ends, run_returned is reached and balances the run_began of
// start_import_runner.
Task<void> run_and_end(Importer& importer, StopToken stop) {
  try {
    co_await import_runner(importer, stop);
  } catch (...) {
    // A run that died must not hold the runner slot forever: nothing could start again.
    log::error(kImportTarget, "import: the run failed: {}",
               describe_exception(std::current_exception()));
    // The status is ended before the slot is freed, so it can't overwrite the status of a run
    // started in between.
    importer.mark_run_ended(0, Paused{"The import stopped on an internal error."});
    importer.clear_runner(stop);
  }
  importer.run_returned();
}

// Leaves out tm_isdst, because the caller tries both values of it and compares only what a clock
// would show.
bool same_wall_clock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

// In UTC, 1'000'000'000 is 12 January 1970, 13:46:40, and the answer is 1'037'100'000, 00:05 on
// the 13th. The fallback is exactly 24 hours after `now`, here 1'086'400'000.
std::int64_t allowance_pause_until(std::int64_t now) {
  const std::int64_t fallback = now + 86'400'000;
  tzset();
  const std::time_t t = static_cast<std::time_t>(std::floor(static_cast<double>(now) / 1000.0));
  std::tm local{};
  if (!localtime_r(&t, &local)) return fallback;
  // The next calendar day, found from its noon, which every zone has exactly once.
  std::tm noon{};
  noon.tm_year = local.tm_year;
  noon.tm_mon = local.tm_mon;
  // May be one past the month's end; mktime turns 32 January into 1 February.
  noon.tm_mday = local.tm_mday + 1;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const std::time_t noon_t = std::mktime(&noon);
  std::tm day{};
  if (noon_t == -1 || !localtime_r(&noon_t, &day)) return fallback;

  std::tm want = day;
  want.tm_hour = 0;
  want.tm_min = 5;
  want.tm_sec = 0;
  std::optional<std::time_t> best;
  // Either reading of the offset that gives back the same wall clock is a real instant.
  for (int dst : {0, 1}) {
    // mktime rewrites its argument, so each try works on a copy and `want` stays intact for the
    // comparison.
    std::tm guess = want;
    guess.tm_isdst = dst;
    const std::time_t c = std::mktime(&guess);
    std::tm back{};
    // With a one-hour summer time, a winter 00:05 read as summer time comes back as 23:05 of the
    // day before and is rejected. If the clocks skip 00:05, both readings fail and the fallback is
    // used.
    if (c == -1 || !localtime_r(&c, &back) || !same_wall_clock(back, want)) continue;
    if (!best || c < *best) best = c;
  }
  if (!best) return fallback;
  return static_cast<std::int64_t>(*best) * 1000;
}

// set_runner checks and claims the slot in one step, so of two simultaneous calls only one spawns
// a run. run_began comes before the spawn, so it can't fall behind the task's own run_returned.
void start_import_runner(Importer& importer) {
  std::optional<StopToken> stop = importer.set_runner();
  if (!stop) return;
  importer.run_began();
  spawn(run_and_end(importer, std::move(*stop)), "import-runner");
}

Task<QueueEnd> import_runner(Importer& importer, StopToken stop) {
  ImportContext ctx{importer, stop, importer.ports().limits};
  store::History* history = &importer.ports().history;

  const store::ImportCounts start = co_await waiting_counts(importer);
  // The run itself overrides an earlier pause; left in place, it would hold the queue back at the
  // next start-up.
  auto unpause = [history] { return store::clear_import_pause(*history); };
  (void)co_await blocking(std::move(unpause));
  importer.mark_run_started(start.files, start.summaries);

  QueueEnd end = co_await work_queue(ctx);

  if (std::holds_alternative<Cancelled>(end)) {
    auto clear = [history] { return store::clear_import_queue(*history); };
    (void)co_await blocking(std::move(clear));
  } else if (const auto* paused = std::get_if<Paused>(&end);
             paused && paused->reason == kAllowanceText) {
    // Only the allowance pause is stored with an end time. Other reasons to pause are kept in the
    // status alone.
    const std::int64_t until = allowance_pause_until(now_of(importer.ports()));
    auto pause = [history, until] {
      return store::set_import_pause(*history, std::string(kAllowanceText), until);
    };
    (void)co_await blocking(std::move(pause));
  }
  // Counted after the queue was emptied or a summary put back, so the final status shows what
  // really waits.
  const store::ImportCounts left = co_await waiting_counts(importer);
  importer.mark_run_ended(left.summaries, end);
  importer.emit_library_changed();
  log::info(kImportTarget, "import: queue ended: {}", queue_end_text(end));
  importer.clear_runner(stop);

  // Only a finished run looks again: a cancelled one emptied the queue, and a paused one would
  // meet the same obstacle. The slot must be free by now, or the new start would do nothing.
  if (std::holds_alternative<Finished>(end)) {
    // Files added while this run was finishing found it still present and started nothing.
    auto job = [history] { return store::import_queue_counts(*history); };
    auto again = co_await blocking(std::move(job));
    if (again && (again->files > 0 || again->summaries > 0)) start_import_runner(importer);
  }
  co_return end;
}

// Has to come before any run of this session, because the sweep removes every .wav.part file in
// the folder, including one still being written.
Task<void> resume_import_queue(Importer& importer) {
  const ImportPorts& ports = importer.ports();
  if (auto folder = ports.host.notes_folder()) {
    // Part files of a decoding the last run didn't finish.
    auto sweep = [folder = *folder] {
      // With error codes a folder that can't be read just ends the sweep instead of throwing.
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".wav.part")) {
          std::error_code removed;
          fs::remove(it->path(), removed);
        }
      }
    };
    (void)co_await blocking(std::move(sweep));
  }
  if (!importer.signed_in()) co_return;
  const store::ImportCounts counts = co_await waiting_counts(importer);
  if (counts.files == 0 && counts.summaries == 0) co_return;
  store::History* history = &ports.history;
  auto job = [history] { return store::read_import_pause(*history); };
  auto pause = co_await blocking(std::move(job));
  // At exactly until_ms the pause is over. A pause that can't be read doesn't hold the queue back.
  if (pause && *pause && now_of(ports) < (*pause)->until_ms) co_return;
  log::info(kImportTarget, "import: items left from last time; going on");
  start_import_runner(importer);
}

// Unlike the start-up step this ignores a stored pause, which the run then clears. It also
// succeeds when a run already exists.
Status resume_import(Importer& importer) {
  if (!importer.signed_in()) return err(std::string(kSignInToImportText));
  start_import_runner(importer);
  return {};
}

}  // namespace vesko::import

/*
 * Answers the dictation history commands and removes the audio clips that belong to deleted rows.
 * Deletions run in two stages: the store deletes the rows and returns them, then delete_dictations
 * sweeps their clips from the folder beside the database. Both ways of deleting, by ids and by
 * time, meet in answer_delete and differ only in the cut-off they pass on.
 */
#include "lib/commands_history.h"

#include <filesystem>
#include <utility>

#include "lib/commands_common.h"
#include "lib/commands_library.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/erase.h"

namespace vesko::lib {

namespace {

// Each store or file step goes to the blocking pool on its own, named first (see runtime.h).

Task<void> history_count_before(App& app, Call call, Reply reply) {
  // Two layers: the outer one fails on a value of the wrong type, while a missing or null
  // "beforeMs" is valid and arrives as an empty optional, meaning no time limit.
  auto before = call.args.get_optional<std::int64_t>("beforeMs");
  if (!before) co_return reply.fail(before.error());
  store::History* history = app.history.get();
  const std::optional<std::int64_t> before_ms = *before;
  auto count_work = [history, before_ms] {
    return store::count_entries_before(*history, before_ms);
  };
  auto dictations = co_await blocking(std::move(count_work));
  if (!dictations) co_return reply.fail(dictations.error());
  UsageCounts counts;
  counts.dictations = *dictations;
  // Without a folder the clip count keeps its initial value and the dictations are still reported.
  if (auto folder = recordings_folder(app)) {
    auto clip_work = [dir = std::move(*folder), before_ms] {
      return store::count_clips_before(dir, before_ms);
    };
    auto clips = co_await blocking(std::move(clip_work));
    if (!clips) co_return reply.fail(clips.error());
    counts.recordings = *clips;
  }
  reply.ok(counts);
}

// The answer of a deletion of dictation rows: what removing their clips left, after the rows.
Task<void> answer_delete(App& app, Result<std::vector<store::DeletedEntry>> deleted,
                         std::optional<std::optional<std::int64_t>> cut_off, Reply reply) {
  // If the row deletion failed, no clip is touched.
  if (!deleted) co_return reply.fail(deleted.error());
  auto cleaned = delete_dictations(app, std::move(*deleted), cut_off);
  reply.send(co_await std::move(cleaned));
}

// Deletion by ids has no time limit, so it passes an absent cut-off. The call operator only starts
// answer_delete, whose arguments live in its own frame, so the task doesn't need this object
// afterwards.
struct AnswerDelete {
  App& app;
  Task<void> operator()(Result<std::vector<store::DeletedEntry>> deleted, Reply reply) const {
    return answer_delete(app, std::move(deleted), std::nullopt, std::move(reply));
  }
};

Task<void> history_delete_before(App& app, Call call, Reply reply) {
  auto before = call.args.get_optional<std::int64_t>("beforeMs");
  if (!before) co_return reply.fail(before.error());
  store::History* history = app.history.get();
  const std::optional<std::int64_t> before_ms = *before;
  auto work = [history, before_ms] { return store::delete_entries_before(*history, before_ms); };
  auto deleted = co_await blocking(std::move(work));
  // `before_ms` becomes the inner optional, so the outer one is set even when the page sent null.
  // That is how "delete everything" stays distinct from deletion by ids.
  co_await answer_delete(app, std::move(deleted), before_ms, std::move(reply));
}

}  // namespace

// A database at /data/app/history.db gives /data/app/recordings. A bare file name has no parent
// and gives nothing, which callers take as no clips to handle.
std::optional<std::string> recordings_folder(const App& app) {
  const std::filesystem::path db(app.history->path());
  if (!db.has_parent_path()) return std::nullopt;
  return (db.parent_path() / "recordings").string();
}

// Expects the rows to be deleted already. Returns how many there were and what the clip sweep did.
Task<Result<DeleteResult>> delete_dictations(App& app, std::vector<store::DeletedEntry> entries,
                                             std::optional<std::optional<std::int64_t>> cut_off) {
  const std::optional<std::string> folder = recordings_folder(app);
  store::History* history = app.history.get();
  // Read after the rows are gone, so the list reflects the entries that remain, and the sweep gets
  // it alongside the deleted ones.
  auto kept_work = [history] { return store::entry_audio_paths(*history); };
  auto kept = co_await blocking(std::move(kept_work));
  if (!kept) co_return err(std::move(kept).error());

  DeleteResult result;
  // Taken before `entries` is moved into the clip work below, after which its size would mean
  // nothing.
  result.count = entries.size();
  if (folder) {
    store::ClipSweep sweep;
    // Three cases: no cut-off leaves the sweep at its defaults, a cut-off of 5000 gives `before`
    // with 5000, and a cut-off that is set but empty gives `all`, where the 0 is a filler.
    if (cut_off) {
      sweep.kind = *cut_off ? store::ClipSweep::before : store::ClipSweep::all;
      sweep.before_ms = cut_off->value_or(0);
    }
    auto clip_work = [dir = *folder, list = std::move(entries), paths = std::move(*kept), sweep] {
      return store::delete_clips_of_entries(dir, list, paths, sweep);
    };
    auto removed = co_await blocking(std::move(clip_work));
    // The rows are already deleted at this point, so an error here speaks of the clips alone.
    if (!removed) co_return err(std::move(removed).error());
    result.recordings = removed->recordings;
    result.files_left = removed->files_left;
  }
  co_return result;
}

void register_history_commands(Dispatcher& dispatcher, App& app) {
  // Binds App to a command body that needs several steps and so doesn't fit store_command, which
  // runs just one.
  auto plain = [&app](auto body) -> TaskBody {
    return [&app, body](Call call, Reply reply) {
      return body(app, std::move(call), std::move(reply));
    };
  };
  static constexpr FailedRead kFailedDictations{"your dictations", "They are",
                                                "the list comes back by itself"};
  dispatcher.as_task("history_search", store_command<Query>(app, {"query"}, store::search_entries,
                                                            AnswerRead{app, kFailedDictations}));
  dispatcher.as_task("history_count", store_command<>(app, {}, store::count_entries));
  dispatcher.as_task("history_count_before", plain(history_count_before));
  // The store step returns the deleted rows, and AnswerDelete takes the place of the usual answer
  // to sweep their clips before replying.
  dispatcher.as_task("history_delete", store_command<std::vector<std::int64_t>>(
                                           app, {"ids"}, store::delete_entries, AnswerDelete{app}));
  dispatcher.as_task("history_delete_before", plain(history_delete_before));
}

}  // namespace vesko::lib

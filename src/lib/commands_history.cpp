#include "lib/commands_history.h"

#include <filesystem>
#include <utility>

#include "records/args.h"
#include "records/rows.h"
#include "store/erase.h"

namespace vesko::lib {

namespace {

// Each store or file step goes to the blocking pool on its own, named first (see runtime.h).

Task<void> history_search(App& app, Call call, Reply reply) {
  auto query = call.args.get<Query>("query");
  if (!query) {
    reply.fail(query.error());
    co_return;
  }
  store::History* history = app.history.get();
  auto work = [history, q = std::move(*query)] { return store::search_entries(*history, q); };
  auto rows = co_await blocking(std::move(work));
  reply.send(rows);
}

Task<void> history_count(App& app, Call, Reply reply) {
  store::History* history = app.history.get();
  auto work = [history] { return store::count_entries(*history); };
  auto count = co_await blocking(std::move(work));
  reply.send(count);
}

Task<void> history_count_before(App& app, Call call, Reply reply) {
  auto before = call.args.get_optional<std::int64_t>("beforeMs");
  if (!before) {
    reply.fail(before.error());
    co_return;
  }
  store::History* history = app.history.get();
  const std::optional<std::int64_t> before_ms = *before;
  auto count_work = [history, before_ms] {
    return store::count_entries_before(*history, before_ms);
  };
  auto dictations = co_await blocking(std::move(count_work));
  if (!dictations) {
    reply.fail(dictations.error());
    co_return;
  }
  UsageCounts counts;
  counts.dictations = *dictations;
  if (auto folder = recordings_folder(app)) {
    auto clip_work = [dir = std::move(*folder), before_ms] {
      return store::count_clips_before(dir, before_ms);
    };
    auto clips = co_await blocking(std::move(clip_work));
    if (!clips) {
      reply.fail(clips.error());
      co_return;
    }
    counts.recordings = *clips;
  }
  reply.ok(counts);
}

Task<void> history_delete(App& app, Call call, Reply reply) {
  auto ids = call.args.get<std::vector<std::int64_t>>("ids");
  if (!ids) {
    reply.fail(ids.error());
    co_return;
  }
  store::History* history = app.history.get();
  auto work = [history, list = std::move(*ids)] { return store::delete_entries(*history, list); };
  auto deleted = co_await blocking(std::move(work));
  if (!deleted) {
    reply.fail(deleted.error());
    co_return;
  }
  auto cleaned = delete_dictations(app, std::move(*deleted), std::nullopt);
  reply.send(co_await std::move(cleaned));
}

Task<void> history_delete_before(App& app, Call call, Reply reply) {
  auto before = call.args.get_optional<std::int64_t>("beforeMs");
  if (!before) {
    reply.fail(before.error());
    co_return;
  }
  store::History* history = app.history.get();
  const std::optional<std::int64_t> before_ms = *before;
  auto work = [history, before_ms] { return store::delete_entries_before(*history, before_ms); };
  auto deleted = co_await blocking(std::move(work));
  if (!deleted) {
    reply.fail(deleted.error());
    co_return;
  }
  auto cleaned = delete_dictations(app, std::move(*deleted), before_ms);
  reply.send(co_await std::move(cleaned));
}

}  // namespace

std::optional<std::string> recordings_folder(const App& app) {
  if (!app.history) return std::nullopt;
  const std::filesystem::path db(app.history->path());
  if (!db.has_parent_path()) return std::nullopt;
  return (db.parent_path() / "recordings").string();
}

Task<Result<DeleteResult>> delete_dictations(App& app, std::vector<store::DeletedEntry> entries,
                                             std::optional<std::optional<std::int64_t>> cut_off) {
  const std::optional<std::string> folder = recordings_folder(app);
  store::History* history = app.history.get();
  auto kept_work = [history] { return store::entry_audio_paths(*history); };
  auto kept = co_await blocking(std::move(kept_work));
  if (!kept) co_return err(std::move(kept).error());

  DeleteResult result;
  result.count = entries.size();
  if (folder) {
    store::ClipSweep sweep;
    if (cut_off) {
      sweep.kind = *cut_off ? store::ClipSweep::before : store::ClipSweep::all;
      sweep.before_ms = cut_off->value_or(0);
    }
    auto clip_work = [dir = *folder, list = std::move(entries), paths = std::move(*kept), sweep] {
      return store::delete_clips_of_entries(dir, list, paths, sweep);
    };
    auto removed = co_await blocking(std::move(clip_work));
    if (!removed) co_return err(std::move(removed).error());
    result.recordings = removed->recordings;
    result.files_left = removed->files_left;
  }
  co_return result;
}

void register_history_commands(Dispatcher& dispatcher, App& app) {
  dispatcher.as_task("history_search", [&app](Call call, Reply reply) {
    return history_search(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("history_count", [&app](Call call, Reply reply) {
    return history_count(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("history_count_before", [&app](Call call, Reply reply) {
    return history_count_before(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("history_delete", [&app](Call call, Reply reply) {
    return history_delete(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("history_delete_before", [&app](Call call, Reply reply) {
    return history_delete_before(app, std::move(call), std::move(reply));
  });
}

}  // namespace vesko::lib

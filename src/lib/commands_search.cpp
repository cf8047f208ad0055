/*
 * Answers the pages' searches, questions and summary requests. A command reads its arguments first
 * and replies with the error if one is unusable; store reads then go to the blocking pool, while
 * questions and summaries are awaited as tasks of their own. Searches take turns per window
 * through app.search_turns, and a running question is stopped by its request number through
 * app.asker. The deps functions gather what those flows need from the application handle.
 */
#include "lib/commands_search.h"

#include <utility>

#include "lib/commands_common.h"
#include "notes/markdown.h"
#include "records/args.h"
#include "search/ask_errors.h"
#include "search/library_search.h"
#include "search/search_turns.h"
#include "search/summary_batch.h"
#include "store/queries.h"

namespace vesko::lib {

namespace {

// Each store step goes to the blocking pool on its own, named first (see runtime.h).

Task<void> search_all(App& app, Call call, Reply reply) {
  auto args = call.args.get<SearchArgs>("args");
  if (!args) co_return reply.fail(args.error());
  // Dictations are searched only while the history setting is on. It is read once here, so a
  // change during the search has no effect on it.
  const bool with_dictations = app.core->clone_settings().history;
  store::History* history = app.history.get();
  // The window's older search stops as this one starts; its page drops that reply anyway.
  StopToken stop = app.search_turns.begin(call.window);
  // The closure owns the arguments, since it runs on another thread. The stop token is copied, not
  // moved, because the turn is ended with it below.
  auto work = [history, args = std::move(*args), with_dictations, stop] {
    return search::search_library_until(*history, args, with_dictations, stop);
  };
  auto found = co_await blocking(std::move(work));
  // The token says which turn is over: a newer search may have begun in the same window during the
  // wait.
  app.search_turns.end(call.window, stop);
  reply.send(std::move(found));
}

Task<void> search_days(App& app, Call call, Reply reply) {
  auto from = call.args.get<std::int64_t>("fromMs");
  if (!from) co_return reply.fail(from.error());
  auto to = call.args.get<std::int64_t>("toMs");
  if (!to) co_return reply.fail(to.error());
  const bool with_dictations = app.core->clone_settings().history;
  store::History* history = app.history.get();
  // Both bounds are copied out of their results, so the work on the pool refers to nothing in this
  // frame.
  auto work = [history, from = *from, to = *to, with_dictations] {
    return search::search_days(*history, from, to, with_dictations);
  };
  reply.send(co_await blocking(std::move(work)));
}

Task<void> ask_run(App& app, Call call, Reply reply) {
  auto args = call.args.get<AskArgs>("args");
  if (!args) co_return reply.fail(args.error());
  // Kept in this frame for as long as the question runs.
  const search::AskDeps deps = ask_deps(app);
  auto asking = search::run_ask(app.asker, deps, std::move(*args));
  auto answered = co_await std::move(asking);
  // The error goes out as JSON, not as a plain sentence, so the page receives its structure.
  if (!answered) co_return reply.fail_json(json::write(answered.error()));
  reply.ok(*answered);
}

// The number must be the one the question was started under. The reply is null after every cancel
// call, so it doesn't tell whether a question was still running.
void ask_cancel(App& app, const Call& call, Reply& reply) {
  auto req = call.args.get<std::uint64_t>("req");
  if (!req) return reply.fail(req.error());
  app.asker.cancel(*req);
  reply.null();
}

Task<void> ask_suggestions(App& app, Call, Reply reply) {
  store::History* history = app.history.get();
  auto work = [history] { return store::ask_suggestion_data(*history); };
  auto seeds = co_await blocking(std::move(work));
  if (!seeds) co_return reply.fail(seeds.error());
  // Only the store read runs on the pool; the questions are put together from its result after the
  // wait.
  reply.ok(search::suggest_questions(*seeds));
}

// A written or restyled note as the pages get it, or the refusal's sentence.
void answer_summary(App& app, const search::SummaryResult<Note>& written, Reply& reply) {
  if (!written) return reply.fail(written.error().message);
  // The pending mark is worked out when answering, after the writing has ended. summary_write and
  // summary_restyle both reply through here, so their notes look alike to the pages.
  reply.ok(search::mark_summary_pending(*app.summarizer, *written));
}

Task<void> summary_write(App& app, Call call, Reply reply) {
  auto id = call.args.get<std::int64_t>("id");
  if (!id) co_return reply.fail(id.error());
  auto written = co_await search::summarize_note(*app.summarizer, *id);
  answer_summary(app, written, reply);
}

Task<void> summary_restyle(App& app, Call call, Reply reply) {
  auto id = call.args.get<std::int64_t>("id");
  if (!id) co_return reply.fail(id.error());
  // Both arguments are read before the summarizer is called, so a missing style leaves the note
  // untouched.
  auto style = call.args.get<std::string>("style");
  if (!style) co_return reply.fail(style.error());
  auto restyling = search::restyle_summary(*app.summarizer, *id, std::move(*style));
  auto written = co_await std::move(restyling);
  answer_summary(app, written, reply);
}

void summary_batch_stop(App& app, const Call&, Reply& reply) {
  search::stop_summary_batch(*app.summarizer);
  reply.null();
}

}  // namespace

// The raw pointers are taken at the time of the call: an object put into the handle later isn't
// picked up by a value already built. Core is dereferenced here and must not be null.
search::SummaryDeps summary_deps(App& app) {
  return search::SummaryDeps{app.history.get(), app.http, app.emitter.get(), *app.core,
                             notes::markdown_note_files()};
}

search::AskDeps ask_deps(App& app) {
  return search::AskDeps{app.history.get(), app.http, app.emitter.get(), *app.core};
}

notes::PendingSummaryDeps pending_summary_deps(App& app) {
  return notes::PendingSummaryDeps{app.history.get(), app.http, app.emitter.get(), *app.core,
                                   notes::markdown_note_files()};
}

void register_search_commands(Dispatcher& dispatcher, App& app) {
  // Adapts a coroutine that takes the App to the dispatcher's signature. The wrapper only moves
  // call and reply on and returns the task, so nothing in the coroutine depends on the wrapper's
  // own frame.
  auto task = [&app](auto body) -> TaskBody {
    return [&app, body](Call call, Reply reply) {
      return body(app, std::move(call), std::move(reply));
    };
  };
  // The same for plain functions, which get call and reply by reference and must be finished with
  // them when they return.
  auto main = [&app](auto body) -> MainThreadBody {
    return [&app, body](const Call& call, Reply& reply) { body(app, call, reply); };
  };
  dispatcher.as_task("search_all", task(search_all));
  dispatcher.as_task("search_days", task(search_days));
  dispatcher.as_task("ask_run", task(ask_run));
  dispatcher.on_main_thread("ask_cancel", main(ask_cancel));
  dispatcher.as_task("ask_suggestions", task(ask_suggestions));
  dispatcher.as_task("summary_write", task(summary_write));
  dispatcher.as_task("summary_restyle", task(summary_restyle));
  // Given the pointer itself, so the summarizer may be created after registration.
  dispatcher.as_task("summary_state", subsystem_command(app.summarizer, search::summary_state));
  dispatcher.as_task("summary_batch_start",
                     subsystem_command(app.summarizer, search::summary_batch_start));
  dispatcher.on_main_thread("summary_batch_stop", main(summary_batch_stop));
}

}  // namespace vesko::lib

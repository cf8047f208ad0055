/*
 * Joins the import to the running application in both directions. The pages' commands and the main
 * window's drag events are passed on to the Importer, which reaches back through AppImportHost for
 * the sign-in, the account, the notes folder, summaries and note deletes. create_importer has to
 * fill app.importer before the first command or drag event runs, because their bodies dereference
 * it. Choosing files crosses threads: the task waits while the dialog shows on the event-loop
 * thread, then hands the paths to the import.
 */
#include "lib/commands_import.h"

#include <filesystem>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "import/adding.h"
#include "import/runner.h"
#include "import/sending.h"
#include "lib/commands_library.h"
#include "lib/worker_answer.h"
#include "notes/note_files.h"
#include "search/summaries.h"
#include "service/api.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;

// Sorts the summary errors into the import's kinds: skip becomes refused, fail becomes failed, and
// stop leaves the switch for the last return and becomes later. The message and wait are passed on
// unchanged in all three cases.
auto summary_answer(const search::SummaryResult<Note>& written) -> import::SummaryAnswer {
  using Kind = import::SummaryAnswer::Kind;
  if (written) return {Kind::done, {}, false};
  const search::SummaryError& e = written.error();
  switch (e.kind) {
    case search::SummaryErrorKind::skip:
      return {Kind::refused, e.message, e.wait};
    case search::SummaryErrorKind::fail:
      return {Kind::failed, e.message, e.wait};
    case search::SummaryErrorKind::stop:
      break;
  }
  return {Kind::later, e.message, e.wait};
}

// The Open dialog as the pick command awaits it: shown on the event-loop thread, owned by the
// main window, its one answer brought back to the task. Nothing at all when it couldn't show.
Task<std::optional<std::vector<std::string>>> pick_files(App& app, FileDesk& desk) {
  platform::OpenDialogOptions options;
  platform::OpenDialogFilter known{std::string(import::kPickFilterLabel), {}};
  for (std::string_view ext : import::PICK_EXTENSIONS) known.extensions.emplace_back(ext);
  options.filters = {std::move(known), {"All files", {"*"}}};
  options.multiple = true;
  // Good for one call: options and answer are moved on through both closures, so a second call
  // would show a dialog with emptied options.
  auto queue = [&app, &desk, options = std::move(options)](
                   std::function<void(std::vector<std::string>)> answer) mutable {
    desk.on_main(
        [&app, &desk, options = std::move(options), answer = std::move(answer)]() mutable {
          options.parent = app.windows.find("main");
          desk.open_dialog().show(std::move(options), std::move(answer));
        });
  };
  std::function<void(std::function<void(std::vector<std::string>)>)> queued = std::move(queue);
  co_return co_await await_answer<std::vector<std::string>>(std::move(queued));
}

Task<void> import_pick(App& app, FileDesk& desk, Reply reply) {
  import::Importer& importer = *app.importer;
  // Asked before the dialog, so nobody chooses files only to hear that they must sign in.
  if (!importer.signed_in()) co_return reply.fail(import::kSignInToImportText);
  auto chosen = co_await pick_files(app, desk);
  if (!chosen) co_return reply.fail(import::kChooserDidNotOpenText);
  // A dialog that answers with no files isn't a failure: the page gets an empty queue. Only one
  // that couldn't show, where chosen holds nothing, fails above.
  if (chosen->empty()) co_return reply.ok(ImportQueue{});
  std::vector<fs::path> paths(chosen->begin(), chosen->end());
  reply.send(co_await import::add_files_to_import(importer, std::move(paths), false));
}

Task<void> import_accept_long(App& app, Reply reply) {
  reply.send(co_await import::accept_long_imports(*app.importer));
}

}  // namespace

AppImportHost::AppImportHost(App& app)
    : app_(app), library_(std::make_shared<const AppLibraryPorts>(app)) {}

bool AppImportHost::signed_in() {
  return app_.core->clone_token().has_value();
}

// Being signed out and a failed request both end as nothing, so the caller can't tell them apart.
Task<std::optional<json::Value>> AppImportHost::account() {
  auto token = app_.core->clone_token();
  if (!token) co_return std::nullopt;
  std::string server_url = app_.core->clone_settings().server_url;
  auto me =
      co_await service::authorized_get_me(*app_.http, std::move(server_url), std::move(*token));
  if (!me) co_return std::nullopt;
  co_return std::move(*me);
}

Result<fs::path> AppImportHost::notes_folder() {
  return notes::notes_folder();
}

std::int64_t AppImportHost::now_ms() {
  return vesko::now_ms();
}

Task<import::SummaryAnswer> AppImportHost::summarize(std::int64_t note_id) {
  co_return summary_answer(co_await search::summarize_note(*app_.summarizer, note_id));
}

// The lib:: prefix is needed because the plain name finds this member first. The result ends here,
// its error included, as the import's interface has no value for it.
Task<void> AppImportHost::delete_notes(std::vector<store::DeletedNote> rows) {
  (void)co_await lib::delete_notes(app_, library_, std::move(rows));
}

void create_importer(App& app) {
  app.import_host = std::make_unique<AppImportHost>(app);
  app.import_recoveries = std::make_unique<import::RecoveriesForImport>(*app.recoveries);
  // The ports are filled by dereferencing all four pointers, so the host and the recoveries view
  // must be made first.
  app.importer = std::make_unique<import::Importer>(
      import::ImportPorts{*app.history, *app.emitter, *app.import_host, *app.import_recoveries});
}

void register_import_commands(Dispatcher& dispatcher, App& app, FileDesk& desk) {
  dispatcher.on_blocking_pool("import_state", [&app](const Call&, Reply& reply) {
    reply.ok(import::import_status(*app.importer));
  });
  dispatcher.on_blocking_pool("import_cancel", [&app](const Call&, Reply& reply) {
    import::cancel_import(*app.importer);
    reply.null();
  });
  dispatcher.on_main_thread("import_dismiss", [&app](const Call&, Reply& reply) {
    import::dismiss_import_results(*app.importer);
    reply.null();
  });
  dispatcher.on_main_thread("import_skip_long", [&app](const Call&, Reply& reply) {
    import::skip_long_imports(*app.importer);
    reply.null();
  });
  dispatcher.on_main_thread("import_resume", [&app](const Call&, Reply& reply) {
    reply.send(import::resume_import(*app.importer));
  });
  // The two commands that co_await run as tasks; Reply is moved into the coroutine, whose frame
  // keeps it until the answer.
  dispatcher.as_task("import_pick", [&app, &desk](Call, Reply reply) {
    return import_pick(app, desk, std::move(reply));
  });
  dispatcher.as_task("import_accept_long", [&app](Call, Reply reply) {
    return import_accept_long(app, std::move(reply));
  });
}

void on_main_window_drag(App& app, const platform::WindowEvent& event) {
  import::on_import_drag(*app.importer, event);
}

}  // namespace vesko::lib

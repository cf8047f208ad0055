/*
 * Carries notes and page-built texts out of the program through a saved file, the page's reply or
 * an e-mail link. The three note commands read the same arguments and go through render_note,
 * which loads the note on the blocking pool and renders it; they differ in what they do with the
 * result. Saving goes through save_body and AwaitedSaveDialog, which turns the desk's callback
 * dialog into something a task can await. The dialog and desk are shared by the commands that need
 * them and kept alive by each running task.
 */
#include "lib/commands_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "lib/commands_library.h"
#include "lib/worker_answer.h"
#include "store/library.h"

namespace vesko::lib {
namespace {

constexpr std::string_view kTarget = "vesko_lib::commands";

using notes::SaveDialogOutcome;

// A choice can come without a usable path: it is still `chosen`, with `path` left empty and the
// dialog's location error passed on, so that the caller can tell it from a cancel.
SaveDialogOutcome outcome_of(const platform::SaveDialogAnswer& answer) {
  SaveDialogOutcome out;
  if (answer.kind == platform::SaveDialogAnswer::Kind::cancelled) {
    out.kind = SaveDialogOutcome::Kind::cancelled;
    return out;
  }
  out.kind = SaveDialogOutcome::Kind::chosen;
  if (answer.path) out.path = std::filesystem::path(*answer.path);
  out.location_error = answer.location_error;
  return out;
}

// The platform's dialog as the export code awaits it: shown on the event-loop thread, its one
// answer brought back to the asking task. A dialog that drops its callback unanswered (it could
// not be shown) comes back as not shown.
class AwaitedSaveDialog final : public notes::SaveDialog {
 public:
  AwaitedSaveDialog(App& app, FileDesk& desk) : app_(app), desk_(desk) {}

  // The task hands await_answer a function that queues the dialog on the event-loop thread, then
  // sleeps until the callback brings the answer. `this` is captured across the wait, which holds
  // because the command's task owns the Shared this dialog lives in.
  Task<SaveDialogOutcome> ask(notes::SaveDialogRequest request) override {
    auto show = [this, request = std::move(request)](
                    std::function<void(platform::SaveDialogAnswer)> answer) mutable {
      desk_.on_main([this, request = std::move(request), answer = std::move(answer)]() mutable {
        platform::SaveDialogOptions options;
        options.folder = request.folder.string();
        options.file_name = request.file_name;
        options.filter_label = request.filter_label;
        options.extensions = request.extensions;
        // The parent is looked up at the moment of showing, on the event-loop thread, not when the
        // task asked.
        options.parent = app_.windows.find(request.parent_window);
        desk_.save_dialog().show(std::move(options), std::move(answer));
      });
    };
    // Converted and named before the co_await, so that no temporary with captures stands in the
    // awaiting expression.
    std::function<void(std::function<void(platform::SaveDialogAnswer)>)> queue = std::move(show);
    auto answer = co_await await_answer<platform::SaveDialogAnswer>(std::move(queue));
    if (!answer) co_return SaveDialogOutcome{};  // never shown
    co_return outcome_of(*answer);
  }

 private:
  App& app_;
  FileDesk& desk_;
};

struct Shared {
  Shared(App& app, FileDesk& desk) : desk(desk), dialog(app, desk) {}
  FileDesk& desk;
  AwaitedSaveDialog dialog;
};

// A single nonzero start or end is enough to count as timed, so a first segment from 0 to 3
// passes. A note without segments isn't reported here, and so isn't refused as subtitles on this
// ground.
bool has_no_times(const Note& note) {
  return !note.segments.empty() &&
         std::all_of(note.segments.begin(), note.segments.end(),
                     [](const Segment& s) { return s.start == 0 && s.end == 0; });
}

struct ExportArgs {
  std::int64_t id = 0;
  Format format = Format::text;
  bool redact = false;
};

// Stops at the first argument that is missing or of the wrong type; `redact` has no default and
// must be sent.
Result<ExportArgs> read_export_args(const Call& call) {
  auto id = call.args.get<std::int64_t>("id");
  if (!id) return err(id.error());
  auto format = call.args.get<Format>("format");
  if (!format) return err(format.error());
  auto redact = call.args.get<bool>("redact");
  if (!redact) return err(redact.error());
  return ExportArgs{*id, *format, *redact};
}

// Takes Shared by reference, so the caller must hold its shared_ptr until this ends. The folders
// are a local of the coroutine and last as long as the save.
Task<Result<std::optional<std::string>>> save_body(Shared& shared, std::string name,
                                                   std::string contents) {
  const notes::ExportFolders folders = shared.desk.export_folders();
  co_return co_await notes::save_export_body(shared.dialog, folders, std::move(name),
                                             std::move(contents));
}

Task<void> note_export(App& app, std::shared_ptr<Shared> shared, Call call, Reply reply) {
  auto args = read_export_args(call);
  if (!args) co_return reply.fail(args.error());
  auto rendered = co_await render_note(app, args->id, args->format, args->redact);
  if (!rendered) co_return reply.fail(rendered.error());
  const std::uint64_t hidden = rendered->counts.total();
  auto saved = co_await save_body(*shared, rendered->file_name, std::move(rendered->text));
  if (!saved) co_return reply.fail(saved.error());
  // Three outcomes reach the page: an error, null when the save ended without a file, and the
  // saved path with the number of hidden items.
  if (!*saved) co_return reply.null();
  reply.ok(SavedFile{std::move(**saved), hidden});
}

Task<void> note_render(App& app, Call call, Reply reply) {
  auto args = read_export_args(call);
  if (!args) co_return reply.fail(args.error());
  auto rendered = co_await render_note(app, args->id, args->format, args->redact);
  if (!rendered) co_return reply.fail(rendered.error());
  reply.ok(RenderResult{std::move(rendered->text), rendered->counts.total()});
}

// Only the rendered name goes into the link; the text is dropped, and the render also supplies the
// count for the reply.
Task<void> note_email(App& app, std::shared_ptr<Shared> shared, Call call, Reply reply) {
  auto args = read_export_args(call);
  if (!args) co_return reply.fail(args.error());
  auto rendered = co_await render_note(app, args->id, args->format, args->redact);
  if (!rendered) co_return reply.fail(rendered.error());
  // The link is built before the closure leaves for the blocking pool, and `shared` is captured so
  // that the desk reference stays reachable there.
  auto open_mailto = [shared, link = mailto_link(rendered->name)]() -> Status {
    if (auto opened = shared->desk.open_with_system(link); !opened)
      return err(fmt::format("Opening your email app: {}", opened.error()));
    return {};
  };
  auto opened = co_await blocking(std::move(open_mailto));
  if (!opened) co_return reply.fail(opened.error());
  reply.ok(EmailResult{false, rendered->counts.total()});
}

// The contents are saved as the page sent them, without a redaction step, so the reply carries no
// hidden count.
Task<void> save_export(std::shared_ptr<Shared> shared, Call call, Reply reply) {
  auto name = call.args.get<std::string>("name");
  if (!name) co_return reply.fail(name.error());
  auto contents = call.args.get<std::string>("contents");
  if (!contents) co_return reply.fail(contents.error());
  auto saved = co_await save_body(*shared, std::move(*name), std::move(*contents));
  reply.send(saved);
}

}  // namespace

// A subject of "Q3 plan" gives "mailto:?subject=Q3%20plan"; encoding keeps a '&' or '?' in a
// note's name from being read as part of the link.
std::string mailto_link(std::string_view subject) {
  return "mailto:?subject=" + percent_encode(subject);
}

// The load has two layers: an error when the store failed, and an empty value when the note no
// longer exists. Each gets its own sentence.
Task<Result<notes::ExportResult>> render_note(App& app, std::int64_t id, Format format,
                                              bool redact) {
  store::History* history = app.history.get();
  auto load = [history, id] { return store::get_note(*history, id); };
  auto loaded = co_await blocking(std::move(load));
  if (!loaded) co_return err(loaded.error());
  if (!*loaded) co_return err(std::string(kNoteGoneText));
  // Must come before the render, which moves the note away. Other formats are rendered even when
  // every time is zero.
  if ((format == Format::srt || format == Format::vtt) && has_no_times(**loaded))
    co_return err(std::string(kNoTimesText));
  notes::ExportResult rendered = notes::render_note_export(std::move(**loaded), format, redact);
  // Only the count is logged, never what was hidden.
  if (redact) log::info(kTarget, "note share: hid {} numbers and emails", rendered.counts.total());
  co_return rendered;
}

// note_render needs neither dialog nor desk and save_export needs no App, so each captures just
// what it uses.
void register_export_commands(Dispatcher& dispatcher, App& app, FileDesk& desk) {
  auto shared = std::make_shared<Shared>(app, desk);

  dispatcher.as_task("note_export", [&app, shared](Call call, Reply reply) {
    return note_export(app, shared, std::move(call), std::move(reply));
  });
  dispatcher.as_task("note_render", [&app](Call call, Reply reply) {
    return note_render(app, std::move(call), std::move(reply));
  });
  dispatcher.as_task("note_email", [&app, shared](Call call, Reply reply) {
    return note_email(app, shared, std::move(call), std::move(reply));
  });
  dispatcher.as_task("save_export", [shared](Call call, Reply reply) {
    return save_export(shared, std::move(call), std::move(reply));
  });
}

}  // namespace vesko::lib

/*
 * Carries out the pages' commands on the notes library and words the sentences they show when a
 * read fails. Store calls run on the blocking pool, and their results end in one of three ways: a
 * read answers its value or a sentence, an edit goes through finish_note_edit, and a delete goes
 * through delete_notes. Commands made of one store call are put together from store_command and
 * AnswerRead, AnswerEdit or AnswerDelete; those that check their input or take several steps are
 * coroutines wrapped by bind. Edits and deletes tell the pages that the library changed only after
 * the files on disk have been dealt with.
 */
#include "lib/commands_library.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "lib/commands_common.h"
#include "lib/commands_voices.h"
#include "notes/markdown.h"
#include "notes/note_files.h"
#include "notes/share.h"
#include "platform/webview_asset.h"
#include "records/args.h"
#include "records/events.h"
#include "service/api.h"
#include "store/bookmark_ops.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/note_states.h"
#include "store/queries.h"
#include "store/text_rules.h"
#include "store/todo_ops.h"

namespace vesko::lib {
namespace {

using namespace std::chrono_literals;
using Hooks = std::shared_ptr<const LibraryPorts>;

constexpr std::string_view kLog = "vesko_lib::commands";
// The one pause a stopping recovery gets before its files are removed.
constexpr auto kRecoveryStopWait = 300ms;

void emit_library_changed(App& app) {
  app.emitter->emit(events::library_changed);
}

// The three parts are pieces of the sentences below and must fit their grammar. With EIO this one
// gives "Couldn't read your notes: (reason). They are kept on disk; check the disk, and the list
// comes back by itself once it reads again." AnswerRead keeps only a reference to such a value, so
// each has to outlive the registered commands, as these namespace constants do.
constexpr FailedRead kFailedList{"your notes", "They are", "the list comes back by itself"};
constexpr FailedRead kFailedNote{"this note", "It is", "you can open it again"};
// The open note read again for a change, which the page reads again until it reads.
constexpr FailedRead kFailedNoteAgain{"this note", "It is", "it comes back by itself"};
constexpr FailedRead kFailedTags{"your tags", "They are", "they come back by themselves"};
constexpr FailedRead kFailedCount{"how many notes you have", "Your notes are",
                                  "they can be counted again"};
constexpr FailedRead kFailedTodos{"your to-dos", "They are", "they come back by themselves"};

// Where a failed read reads: what it opens ("the library in /home/…") for a missing
// permission, where what it reads is kept ("on disk"), and the same said after naming what it
// opens.
struct ReadPlace {
  std::string opened;
  std::string kept;
  std::string kept_in_opened;
};

// Chooses the advice by the error number found in the text: free space, give access or check the
// disk. The numbers are tested before is_sentence, so a text that carries one of them is reworded
// even when it is a sentence already. Anything else that isn't a sentence gets the general wording
// at the end.
std::string read_failure_sentence(std::string_view error, const ReadPlace& place,
                                  const FailedRead& read) {
  // Without a number in the text this is empty and equals none of the constants below, so the
  // tests fall through to the text itself.
  const auto errnum = error_number_of(error);
  if (errnum == ENOSPC || errnum == EDQUOT)
    return fmt::format("Couldn't read {}: {}. {} kept {}; free some disk space and {}.", read.what,
                       os_failure_reason(*errnum), read.kept, place.kept, read.back);
  if (errnum == EACCES || errnum == EPERM)
    return fmt::format(
        "Couldn't read {}: {} to open {}. {} kept {}; give your user access to that folder and "
        "{}.",
        read.what, os_failure_reason(*errnum), place.opened, read.kept, place.kept_in_opened,
        read.back);
  if (errnum == EIO)
    return fmt::format(
        "Couldn't read {}: {}. {} kept {}; check the disk, and {} once it reads "
        "again.",
        read.what, os_failure_reason(*errnum), read.kept, place.kept, read.back);
  // The store's own sentences stay as they are.
  if (is_sentence(error)) return std::string(error);
  return fmt::format("Couldn't read {}: {}. {} kept {}; {} once it can be read.", read.what,
                     os_failure_reason(error), read.kept, place.kept, read.back);
}

// read_failure_sentence of the library in `folder`.
std::string read_failure_sentence(std::string_view error, const std::string& folder,
                                  const FailedRead& read) {
  // SQLite's own messages for a corrupt file and for a file that isn't a database. They are tested
  // first because their advice differs: reading again won't help, so the sentence asks for a
  // backup and leaves out that the notes are kept.
  if (error.find("database disk image is malformed") != std::string_view::npos ||
      error.find("file is not a database") != std::string_view::npos)
    return fmt::format(
        "Couldn't read {}: the library's file in {} is damaged. Vesko changes nothing in it; put "
        "back a copy from a backup and {}.",
        read.what, folder, read.back);
  // "on disk" doesn't name the folder, so it also fits the permission sentence, which has named
  // the folder already.
  return read_failure_sentence(error, ReadPlace{"the library in " + folder, "on disk", "on disk"},
                               read);
}

// The one store step of a command, on the blocking pool. The closure is named before the
// co_await on purpose: g++ 12 mishandles temporaries with non-trivial captures there.
template <class F>
Task<detail::BlockingResult<F>> store_step(F work) {
  co_return co_await blocking(std::move(work));
}

// A store edit's outcome as the pages get it: the error's sentence, the missing note's
// sentence, or the note after finish_note_edit.
Task<void> answer_edit(App& app, Hooks hooks, Result<std::optional<Note>> edited, Reply reply) {
  if (!edited) {
    reply.fail(edited.error());
    co_return;
  }
  // Two layers: the outer one says whether the store step worked, the inner one whether there was
  // such a note. Only past both tests may the note be taken out with **edited.
  if (!*edited) {
    reply.fail(kNoteGoneText);
    co_return;
  }
  Note note = co_await finish_note_edit(app, *hooks, std::move(**edited));
  reply.ok(note);
}

// --- reading the library ------------------------------------------------------------------

Task<void> library_get(App& app, Hooks hooks, Call call, Reply reply) {
  auto id = call.args.get<std::int64_t>("id");
  if (!id) co_return reply.fail(id.error());
  // A page that reads the note again by itself while it can't be read says so ("again").
  auto again = call.args.get_optional<bool>("again");
  if (!again) co_return reply.fail(again.error());
  auto work = [&app, id = *id] { return store::get_note(*app.history, id); };
  auto note = co_await store_step(std::move(work));
  if (!note)
    co_return reply.fail(read_failure_sentence(
        app, note.error(), again->value_or(false) ? kFailedNoteAgain : kFailedNote));
  // A missing note is answered with null here, while an edit of one fails with kNoteGoneText.
  if (!*note) co_return reply.null();
  // Set on the answer only; the row isn't written.
  if (hooks->summary_in_progress((*note)->id)) (*note)->summary_pending = true;
  reply.ok(**note);
}

// The web view's player loads only http(s) addresses, so the playable address of a recording
// is the asset server's, given only for a file inside the notes folder (the server checks the
// same again for every request).
Task<void> note_audio_url(App& app, Hooks hooks, Call call, Reply reply) {
  auto id = call.args.get<std::int64_t>("id");
  if (!id) co_return reply.fail(id.error());
  auto read = [&app, id = *id] { return store::get_note(*app.history, id); };
  auto note = co_await store_step(std::move(read));
  if (!note) co_return reply.fail(note.error());
  // A missing note, a note without a path and an empty path all get the same sentence.
  if (!*note || !(*note)->audio_path || (*note)->audio_path->empty())
    co_return reply.fail(kNoRecordingText);
  auto folder = hooks->notes_folder();
  if (!folder) co_return reply.fail(kNoNotesFolderText);
  auto check = [path = *(*note)->audio_path, folder = *folder] {
    return notes::path_in_folder(path, folder);
  };
  auto inside = co_await store_step(std::move(check));
  if (!inside) co_return reply.fail(inside.error());
  // An empty answer means that the path lies outside the notes folder; a check that itself failed
  // was answered just before.
  if (!*inside) co_return reply.fail(kRecordingElsewhereText);
  if (app.asset_base.empty()) co_return reply.fail(kNoRecordingLinkText);
  reply.ok(platform::asset_url(app.asset_base, (*inside)->string()));
}

// --- editing notes, their bookmarks and to-dos --------------------------------------------

// The answer of a store edit of one note: the edited note after finish_note_edit.
struct AnswerEdit {
  // Kept by the registered command and used for each of its calls, so hooks is copied for a call
  // and never moved out. operator() is no coroutine itself: answer_edit takes its own copy of
  // hooks into its frame, and the running task doesn't depend on this object.
  App& app;
  Hooks hooks;
  Task<void> operator()(Result<std::optional<Note>> edited, Reply reply) const {
    return answer_edit(app, hooks, std::move(edited), std::move(reply));
  }
};

// T is given by the caller and Step is deduced. sizeof...(T) ties the key list to the argument
// types: note_edit<std::int64_t, NotePatch> takes two keys, "id" and "patch". The step has to end
// in a Result<std::optional<Note>>, the only thing AnswerEdit accepts.
template <class... T, class Step>
TaskBody note_edit(App& app, Hooks hooks, ArgKeys<sizeof...(T)> keys, Step step) {
  return store_command<T...>(app, keys, std::move(step), AnswerEdit{app, std::move(hooks)});
}

Result<std::optional<Note>> set_todo_done_now(store::History& history, std::int64_t note_id,
                                              Source source, const std::string& key, bool done) {
  return store::set_todo_done(history, note_id, source, key, done, store::now_ms_or_zero());
}

// Written out instead of using note_edit because the new name is trimmed, cut and tested before
// the store sees it. The old name goes to the store as the page sent it.
Task<void> library_rename(App& app, Hooks hooks, Call call, Reply reply) {
  auto args = read_args<std::int64_t, std::string, std::string>(call.args, {"id", "from", "to"});
  if (!args) co_return reply.fail(args.error());
  auto& [id, from, to] = *args;
  // Trimmed before it is cut, so white space in front doesn't use up the limit: three spaces and
  // 60 letters keep all 60 letters, while cutting first would leave 57.
  std::string name(store::first_chars(trim_white_space(to), kMaxSpeakerNameChars));
  if (name.empty()) co_return reply.fail(kEmptyNameText);
  // The closure runs on another thread, so it owns its copies of the arguments; only the App is
  // shared by reference.
  auto work = [&app, hooks, id = id, from = std::move(from), name = std::move(name)] {
    return store::rename_note_speaker(*app.history, id, from, name, voice_rename());
  };
  auto edited = co_await store_step(std::move(work));
  co_await answer_edit(app, hooks, std::move(edited), std::move(reply));
}

Task<void> todo_add(App& app, Hooks hooks, Call call, Reply reply) {
  auto args = read_args<std::int64_t, std::string>(call.args, {"noteId", "task"});
  if (!args) co_return reply.fail(args.error());
  // The store adds nothing for a task of only white space and answers as for a missing note.
  if (trim_white_space(std::get<1>(*args)).empty()) co_return reply.fail(kEmptyTaskText);
  // args may be moved only now, after the test above has looked at the task. The trimmed text
  // served that test alone: the store gets the task as it was sent.
  auto work = [&app, args = std::move(*args)] {
    const auto& [note_id, task] = args;
    return store::add_todo(*app.history, note_id, task, store::now_ms_or_zero());
  };
  auto edited = co_await store_step(std::move(work));
  co_await answer_edit(app, hooks, std::move(edited), std::move(reply));
}

// --- deleting -----------------------------------------------------------------------------

Task<void> delete_server_copies(Hooks hooks, std::vector<std::string> server_ids) {
  // The token and the address are read once for the whole batch. Without a token no request is
  // made, and the log keeps only the number of copies that stay.
  auto token = hooks->token();
  if (!token) {
    log::info(kLog, "{} service copies of deleted notes stay: nobody is signed in",
              server_ids.size());
    co_return;
  }
  std::string base = hooks->server_url();
  // One request at a time: three ids make three requests, each begun after the one before has
  // ended. The base and the token are copied for each call because the next one needs them again;
  // an id is used once and moved.
  for (auto& id : server_ids) co_await hooks->delete_server_note(base, *token, std::move(id));
}

// The rows are already gone from the store when they arrive here. A failure from delete_notes
// therefore tells of the clean-up after the delete and doesn't mean that the notes are still
// there.
Task<void> answer_delete(App& app, Hooks hooks, Result<std::vector<store::DeletedNote>> rows,
                         Reply reply) {
  if (!rows) {
    reply.fail(rows.error());
    co_return;
  }
  reply.send(co_await delete_notes(app, std::move(hooks), std::move(*rows)));
}

struct AnswerDelete {
  App& app;
  Hooks hooks;
  Task<void> operator()(Result<std::vector<store::DeletedNote>> rows, Reply reply) const {
    return answer_delete(app, hooks, std::move(rows), std::move(reply));
  }
};

// Works in a fixed order: test the state, detach the recording from the note, erase the file,
// forget its fingerprint, tell the pages. Detaching comes before erasing, so a file that can't be
// removed is left without a note, and no note is left pointing at a file that has gone.
Task<void> library_delete_recording(App& app, Hooks hooks, Call call, Reply reply) {
  auto id = call.args.get<std::int64_t>("id");
  if (!id) co_return reply.fail(id.error());

  auto read = [&app, id = *id] { return store::get_note(*app.history, id); };
  auto note = co_await store_step(std::move(read));
  if (!note) co_return reply.fail(note.error());
  // A missing note passes this test on purpose of the first condition; the detach below finds
  // nothing either and answers kNoteGoneText.
  if (*note && ((*note)->state == NoteState::recording || (*note)->state == NoteState::recovering))
    co_return reply.fail(kRecordingBusyText);

  auto detach = [&app, id = *id] { return store::detach_recording(*app.history, id); };
  auto detached = co_await store_step(std::move(detach));
  if (!detached) co_return reply.fail(detached.error());
  if (!*detached) co_return reply.fail(kNoteGoneText);
  if (!(*detached)->old_path) co_return reply.fail(kNoRecordingText);
  // A copy of its own, since the erase, the forgetting and the failure sentence each need the
  // path.
  const std::string old_path = *(*detached)->old_path;

  // A folder that can't be named doesn't end the command; it is handed on as nothing, and by the
  // rule of LibraryPorts nothing is removed then.
  std::optional<std::string> folder;
  if (auto f = hooks->notes_folder()) folder = f->string();
  auto erase = [folder, old_path] { return store::erase_checked(folder, old_path); };
  auto erased = co_await store_step(std::move(erase));
  if (!erased) co_return reply.fail(erased.error());

  // The fingerprint is forgotten only when the file has really gone; a file that stayed keeps its
  // entry.
  if (*erased) {
    auto forget = [&app, old_path] {
      return store::forget_deleted_recording(*app.history, {old_path});
    };
    auto forgotten = co_await store_step(std::move(forget));
    if (!forgotten) co_return reply.fail(forgotten.error());
  }
  // Sent before the test of erased, because the note has lost its recording whether or not the
  // file could be deleted, and the pages must show that in both cases.
  emit_library_changed(app);
  if (!*erased)
    co_return reply.fail(
        "The note no longer has its recording, but the file couldn't be deleted: " + old_path);
  reply.ok((*detached)->note);
}

// Turns a coroutine function into a command body. The closure is called once per command and isn't
// mutable, so each call passes a fresh copy of hooks, which keeps the ports alive while that
// coroutine is suspended. The App is held by reference and has to outlive the dispatcher.
template <class Body>
TaskBody bind(App& app, Hooks hooks, Body body) {
  return [&app, hooks = std::move(hooks), body](Call call, Reply reply) {
    return body(app, hooks, std::move(call), std::move(reply));
  };
}

}  // namespace

// Names the folder that holds the store's file: a store at /data/vesko/history.db is told as "the
// library in /data/vesko".
std::string read_failure_sentence(App& app, std::string_view error, const FailedRead& read) {
  const auto folder = std::filesystem::path(app.history->path()).parent_path();
  return read_failure_sentence(error, folder.string(), read);
}

std::string folder_read_failure_sentence(std::string_view error,
                                         const std::filesystem::path& folder,
                                         const FailedRead& read) {
  const std::string named = "the folder " + folder.string();
  // For /data/notes the general sentence says "kept in the folder /data/notes". The permission
  // sentence has named the folder by then, so it says "kept there".
  return read_failure_sentence(error, ReadPlace{named, "in " + named, "there"}, read);
}

bool AppLibraryPorts::summary_in_progress(std::int64_t note_id) const {
  return app_.summarizer->is_pending(note_id);
}

bool AppLibraryPorts::cancel_recovery(std::int64_t note_id) const {
  return app_.recoveries->cancel_recovery(note_id);
}

// Hands back the service's task directly. The strings are moved into it, so it needs nothing from
// this call once that has returned.
Task<void> AppLibraryPorts::delete_server_note(std::string base, std::string token,
                                               std::string server_id) const {
  return service::delete_server_note(*app_.http, std::move(base), std::move(token),
                                     std::move(server_id));
}

std::optional<std::string> AppLibraryPorts::token() const {
  return app_.core->clone_token();
}

std::string AppLibraryPorts::server_url() const {
  return app_.core->clone_settings().server_url;
}

// The reason why the folder can't be named is dropped; callers see only that there is none.
std::optional<std::filesystem::path> AppLibraryPorts::notes_folder() const {
  auto folder = notes::notes_folder();
  if (!folder) return std::nullopt;
  return *folder;
}

std::optional<std::filesystem::path> AppLibraryPorts::share_folder() const {
  auto cache = folders::cache_dir();
  if (!cache) return std::nullopt;
  return notes::share_folder(*cache);
}

// hooks is a plain reference used after a suspension, so the caller must keep the ports alive
// until this task ends; answer_edit does so with the shared pointer in its frame. The note
// returned is the one passed in, with at most summary_pending changed.
Task<Note> finish_note_edit(App& app, const LibraryPorts& hooks, Note note) {
  // The rewrite reads the row afresh and may wait for the other process's file lock, so it
  // runs on the blocking pool; the command's task still waits for it before answering.
  auto rewrite = [&app, id = note.id] { notes::update_note_file(*app.history, id, false); };
  // A failed rewrite leaves the file's old text; the edit itself stands.
  if (Status done = co_await blocking(std::move(rewrite)); !done)
    log::warn(kLog, "rewriting the Markdown file of note {} failed: {}", note.id, done.error());
  // Sent after the rewrite has ended, so a page that reacts by reading the file doesn't get ahead
  // of it.
  emit_library_changed(app);
  if (hooks.summary_in_progress(note.id)) note.summary_pending = true;
  co_return note;
}

// Cleans up in the order stop, remove, forget, then the service and the pages. For three rows, one
// with a running recovery and two with copies on the service, it counts 3, pauses once, removes
// the files of all three in one step and starts one task for the two copies.
Task<Result<DeleteResult>> delete_notes(App& app, std::shared_ptr<const LibraryPorts> hooks,
                                        std::vector<store::DeletedNote> rows) {
  DeleteResult result;
  std::vector<std::string> server_ids;
  bool recovery_stopping = false;
  for (const auto& row : rows) {
    result.ids.push_back(row.id);
    // Each recovery is told to stop before the pause, so they all stop during the same one: five
    // of them cost 300 ms together, not 1.5 seconds.
    if (hooks->cancel_recovery(row.id)) recovery_stopping = true;
    if (row.summary_server_id) server_ids.push_back(*row.summary_server_id);
  }
  // Taken here because rows is moved into the closure further down.
  result.count = rows.size();
  if (recovery_stopping) co_await sleep_for(kRecoveryStopWait);

  auto share = hooks->share_folder();
  std::optional<std::string> folder;
  if (auto f = hooks->notes_folder()) folder = f->string();

  // One step on the blocking pool for all files. Without a share folder the sweep stays as it was
  // made, empty. It may hold share by reference because it is used only while this closure, which
  // owns share, is running.
  auto remove = [rows = std::move(rows), folder, share] {
    store::ShareSweep sweep;
    if (share)
      sweep = [&share](const std::vector<std::int64_t>& ids) {
        return notes::sweep_share_files(*share, ids);
      };
    return store::delete_paths_in_notes_folder(rows, folder, sweep);
  };
  auto removed = co_await store_step(std::move(remove));
  if (!removed) co_return err(std::move(removed).error());
  // Files that stayed are reported inside a successful answer; they don't turn the delete into a
  // failure.
  result.files_left = removed->files_left;

  // Only the recordings that delete_paths_in_notes_folder lists as gone are forgotten, and the
  // store isn't asked at all when there are none.
  if (!removed->audio_gone.empty()) {
    auto forget = [&app, gone = std::move(removed->audio_gone)] {
      return store::forget_deleted_recording(*app.history, gone);
    };
    auto forgotten = co_await store_step(std::move(forget));
    if (!forgotten) co_return err(std::move(forgotten).error());
  }

  // Started and not awaited, so the answer doesn't wait for the network. The task owns the ids and
  // shares the ports, and can go on after this coroutine has ended.
  if (!server_ids.empty())
    spawn(delete_server_copies(hooks, std::move(server_ids)), "delete_server_copies");
  emit_library_changed(app);
  co_return result;
}

void register_library_commands(Dispatcher& dispatcher, App& app,
                               std::shared_ptr<const LibraryPorts> hooks) {
  // `limit` (optional) asks only the first rows, so a page draws its first screenful early.
  auto list = [](store::History& h, const NotesQuery& q, std::optional<std::uint64_t> limit) {
    // With a limit of 40 the store is asked for 40 rows; without one, for kMaxListedNotes.
    return store::list_note_items(h, q, limit.value_or(store::kMaxListedNotes));
  };
  dispatcher.as_task("library_list",
                     store_command<NotesQuery, OptionalArg<std::uint64_t>>(
                         app, {"query", "limit"}, list, AnswerRead{app, kFailedList}));
  dispatcher.as_task("library_tags",
                     store_command<>(app, {}, store::note_tags, AnswerRead{app, kFailedTags}));
  dispatcher.as_task("library_count_before", store_command<OptionalArg<std::int64_t>>(
                                                 app, {"beforeMs"}, store::count_notes_before,
                                                 AnswerRead{app, kFailedCount}));
  dispatcher.as_task("note_audio_url", bind(app, hooks, note_audio_url));
  dispatcher.as_task("library_get", bind(app, hooks, library_get));
  dispatcher.as_task("library_update", note_edit<std::int64_t, NotePatch>(
                                           app, hooks, {"id", "patch"}, store::patch_note));
  dispatcher.as_task("library_rename", bind(app, hooks, library_rename));
  // This command and library_delete_before differ only in how the store picks the rows; both end
  // in delete_notes through AnswerDelete.
  dispatcher.as_task("library_delete",
                     store_command<std::vector<std::int64_t>>(app, {"ids"}, store::delete_note_rows,
                                                              AnswerDelete{app, hooks}));
  dispatcher.as_task("library_delete_before",
                     store_command<OptionalArg<std::int64_t>>(
                         app, {"beforeMs"}, store::delete_notes_before, AnswerDelete{app, hooks}));
  dispatcher.as_task("library_delete_recording", bind(app, hooks, library_delete_recording));
  // Keys and types go together by position: "id" is read as std::int64_t, "at" as double, "label"
  // as std::string, and the store function takes them in that order. A change to one list needs
  // the same change in the other.
  dispatcher.as_task("bookmark_add", note_edit<std::int64_t, double, std::string>(
                                         app, hooks, {"id", "at", "label"}, store::add_bookmark));
  dispatcher.as_task("bookmark_rename",
                     note_edit<std::int64_t, std::uint32_t, std::string>(
                         app, hooks, {"id", "bookmark", "label"}, store::rename_bookmark));
  dispatcher.as_task("bookmark_delete",
                     note_edit<std::int64_t, std::uint32_t>(app, hooks, {"id", "bookmark"},
                                                            store::delete_bookmark));
  dispatcher.as_task("todo_add", bind(app, hooks, todo_add));
  // Both arguments are std::int64_t, so swapped keys would still compile and hand the store the
  // two numbers the wrong way round.
  dispatcher.as_task("todo_remove", note_edit<std::int64_t, std::int64_t>(
                                        app, hooks, {"noteId", "id"}, store::remove_todo));
  dispatcher.as_task("todo_set_done",
                     note_edit<std::int64_t, Source, std::string, bool>(
                         app, hooks, {"noteId", "source", "key", "done"}, set_todo_done_now));
  dispatcher.as_task("todo_list", store_command<TodoQuery>(app, {"query"}, store::list_todos,
                                                           AnswerRead{app, kFailedTodos}));
  dispatcher.as_task("todo_open_count", store_command<>(app, {}, store::count_open_todos,
                                                        AnswerRead{app, kFailedTodos}));
}

// The ports made here are shared by the registered commands that need them and live as long as one
// of those holds a copy.
void register_library_commands(Dispatcher& dispatcher, App& app) {
  register_library_commands(dispatcher, app, std::make_shared<const AppLibraryPorts>(app));
}

}  // namespace vesko::lib

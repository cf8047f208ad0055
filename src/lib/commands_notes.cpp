/*
 * Ties the page commands and the hotkeys for notes to the session in app.notes. create_notes
 * builds the session from the host, the voice naming and the pending summaries, and the host
 * passes each request on to the application handle, the pill or a free function. Handlers capture
 * the App by reference and reach the session only when they run, so the App must outlive the
 * dispatcher and the queued jobs. A path sent by a page goes through notes_open_target before
 * anything is opened.
 */
#include "lib/commands_notes.h"

#include <system_error>

#include "audio/beep.h"
#include "audio/capture.h"
#include "base/log.h"
#include "lib/commands_voices.h"
#include "notes/note_files.h"
#include "shell/windows.h"

namespace vesko::lib {

namespace fs = std::filesystem;

namespace {

// Folds only A to Z, so ".WAV" equals ".wav" whatever the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Compares whole path components, not text: /a/notes2/x.md is not inside /a/notes, though the
// strings share a prefix. Pass canonical paths, since ".." is not resolved here.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // The end test comes first: a path shorter than the folder must not be dereferenced past its
    // end.
    if (p == path.end() || *p != *f) return false;
  }
  // Something must be left after the folder's components, so the folder is not inside itself.
  return p != path.end();
}

Task<void> notes_start(App& app, Call call, Reply reply) {
  auto title = call.args.get<std::string>("title");
  if (!title) co_return reply.fail(title.error());
  reply.send(co_await notes::start_taking_notes(*app.notes, std::move(*title)));
}

Task<void> notes_sources(App& app, Call, Reply reply) {
  auto probe = [&app] { return app.notes_host->probe_capture(); };
  auto probed = co_await blocking(std::move(probe));
  // Without a probed value the page still gets an ok reply, holding a default CaptureSupport
  // instead of an error.
  reply.ok(probed ? *probed : CaptureSupport{});
}

}  // namespace

std::optional<std::string> AppNotesHost::token() {
  return app_.core->clone_token();
}
Settings AppNotesHost::settings() {
  return app_.core->clone_settings();
}
service::HttpClient& AppNotesHost::http() {
  return *app_.http;
}
store::History& AppNotesHost::history() {
  return *app_.history;
}
shell::Emitter& AppNotesHost::emitter() {
  return *app_.emitter;
}
Result<fs::path> AppNotesHost::notes_folder() {
  // The notes:: prefix picks the free function; without it this method would call itself without
  // end.
  return notes::notes_folder();
}
CaptureSupport AppNotesHost::probe_capture() {
  return audio::probe_capture_sources();
}
Result<audio::CaptureSession> AppNotesHost::start_capture(const CaptureSupport& support) {
  return audio::start_capture(support);
}

void AppNotesHost::set_pill_notes_active(bool recording) {
  pill_.set_pill_notes_active(recording);
}

void AppNotesHost::set_bookmark_hotkey_active(bool active) {
  app_.hotkeys->set_bookmark_hotkey_active(active);
}

void AppNotesHost::show_main_no_activate() {
  shell::show_main_no_activate(app_.windows);
}

void AppNotesHost::show_pill_error(const std::string& sentence) {
  pill_.flash_error(sentence);
}

void AppNotesHost::set_error(std::optional<std::string> text) {
  app_.core->set_error(text);
}

void AppNotesHost::clear_error(const std::string& text) {
  // Clears the error only while it is still the given text, so a different one set since then
  // stays visible.
  if (app_.core->last_error() == text) app_.core->set_error(std::nullopt);
}

void AppNotesHost::play_bookmark_tone() {
  tones_.play(audio::TONE_BOOKMARK);
}

// The order matters: the Notes constructor is handed the host and the voice naming through their
// pointers, so both must be filled first.
void create_notes(App& app, Pill& pill) {
  app.notes_host = std::make_unique<AppNotesHost>(app, pill);
  app.voice_naming = std::make_unique<AppVoiceNaming>(*app.history, *app.core);
  app.notes = std::make_unique<notes::Notes>(*app.notes_host, *app.voice_naming,
                                             *app.pending_summaries, app.stop.token());
}

Result<fs::path> notes_open_target(const fs::path& folder, const std::optional<std::string>& path) {
  // Comes before the canonical calls because fs::canonical fails on a path that doesn't exist.
  if (Status made = folders::make_folder_private_when_new(folder); !made)
    return err(std::move(made).error());
  std::error_code ec;
  if (!path) return folder;
  // Resolves ".." and symbolic links, so a link in the folder that points elsewhere is judged by
  // where it leads. A missing file ends here with the system's message.
  const fs::path target = fs::canonical(*path, ec);
  if (ec) return err(ec.message());
  // The folder is resolved too; if it were reached through a link, its own files would otherwise
  // seem to lie outside it.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return err(ec.message());
  // The folder named as a path passes this test but is refused below as a directory; it opens only
  // when no path is given.
  if (target != root && !inside(target, root)) return err(std::string(kNotInNotesFolderText));
  const std::string ext = target.extension().string();
  const bool known =
      ascii_iequals(ext, ".wav") || ascii_iequals(ext, ".txt") || ascii_iequals(ext, ".md");
  // The directory test catches a folder named like "talk.wav", which the extension alone would let
  // through. Only the last extension counts: "talk.wav.sh" gives ".sh" and is refused.
  if (fs::is_directory(target, ec) || !known) return err(std::string(kOnlyOwnFilesText));
  return target;
}

// The job runs later and holds only a reference, so app.notes is looked up at that time, not when
// the key is pressed.
void queue_notes_toggle(App& app) {
  queue_hotkey_job([&app] { notes::toggle_notes(*app.notes); });
}

void queue_notes_stop(App& app) {
  queue_hotkey_job([&app] { notes::stop_notes(*app.notes); });
}

void queue_bookmark(App& app) {
  queue_hotkey_job([&app] { notes::bookmark_hotkey_pressed(*app.notes); });
}

void register_notes_commands(Dispatcher& dispatcher, App& app) {
  // Call and reply are passed by value into the coroutine's own frame, where they survive its
  // waits after this lambda has returned.
  dispatcher.as_task("notes_start",
                     [&app](Call call, Reply reply) { return notes_start(app, call, reply); });
  dispatcher.as_task("notes_sources",
                     [&app](Call call, Reply reply) { return notes_sources(app, call, reply); });

  dispatcher.on_main_thread("notes_state", [&app](const Call&, Reply& reply) {
    reply.ok(notes::notes_status(*app.notes));
  });
  dispatcher.on_main_thread("notes_reset", [&app](const Call&, Reply& reply) {
    notes::emit_notes_state(*app.notes);
    reply.null();
  });
  dispatcher.on_main_thread("notes_stop_waiting", [&app](const Call&, Reply& reply) {
    app.notes->stop_waiting();
    reply.null();
  });
  dispatcher.on_main_thread("notes_bookmark", [&app](const Call&, Reply& reply) {
    reply.send(notes::add_bookmark_now(*app.notes));
  });

  // Makes the notes folder when it isn't there: file work, off the event-loop thread.
  dispatcher.on_blocking_pool("notes_open", [&app](const Call& call, Reply& reply) {
    // Two layers: the outer result fails on an unusable argument, the inner optional is empty when
    // no path was given, which opens the folder.
    auto path = call.args.get_optional<std::string>("path");
    if (!path) return reply.fail(path.error());
    auto folder = notes::notes_folder();
    if (!folder) return reply.fail(folder.error());
    auto target = notes_open_target(*folder, *path);
    if (!target) return reply.fail(target.error());
    // Opens the resolved path that was checked, not the text the page sent.
    if (auto opened = shell::open_on_thread(app.opener, target->string()); !opened)
      return reply.fail(fmt::format("Opening {}: {}", target->string(), opened.error()));
    reply.null();
  });

  dispatcher.in_order("notes_set_keep_audio", [&app](const Call& call, Reply& reply) {
    auto keep = call.args.get<bool>("keep");
    if (!keep) return reply.fail(keep.error());
    reply.send(app.core->set_notes_keep_audio(*keep));
  });

  dispatcher.in_order("pill_set_shown", [&app](const Call& call, Reply& reply) {
    auto shown = call.args.get<bool>("shown");
    if (!shown) return reply.fail(shown.error());
    // Saved first: when the setting can't be stored, the pill stays as it is and the page gets the
    // error.
    if (auto saved = app.core->set_show_notes_pill(*shown); !saved)
      return reply.fail(saved.error());
    // The pill is changed on the main thread. The flag is copied because the handler's locals are
    // gone by the time the job runs, and the reply doesn't wait for it.
    post_to_main([&app, wanted = *shown] { app.pill->set_pill_wanted(wanted); });
    reply.null();
  });
  dispatcher.on_main_thread("pill_reset", [&app](const Call&, Reply& reply) {
    app.pill->reset_pill_place();
    reply.null();
  });
  dispatcher.on_main_thread("pill_drag", [&app](const Call&, Reply& reply) {
    app.pill->show_pill_drag();
    reply.null();
  });
  dispatcher.on_main_thread("pill_hide", [&app](const Call&, Reply& reply) {
    app.pill->hide_pill();
    reply.null();
  });
}

}  // namespace vesko::lib

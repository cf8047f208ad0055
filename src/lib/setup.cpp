#include "lib/setup.h"

#include <glib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "base/folders.h"
#include "base/log.h"
#include "import/runner.h"
#include "lib/commands_account.h"
#include "lib/commands_export.h"
#include "lib/commands_history.h"
#include "lib/commands_import.h"
#include "lib/commands_library.h"
#include "lib/commands_notes.h"
#include "lib/commands_recovery.h"
#include "lib/commands_search.h"
#include "lib/commands_settings.h"
#include "lib/commands_updates.h"
#include "lib/commands_voices.h"
#include "lib/dispatch.h"
#include "lib/ending.h"
#include "lib/worker_answer.h"
#include "notes/markdown.h"
#include "notes/share.h"
#include "platform/paste_x11.h"
#include "records/replies.h"
#include "service/google_signin.h"
#include "service/http.h"
#include "shell/changes.h"
#include "shell/windows.h"
#include "store/entries.h"
#include "store/index_merge.h"
#include "updates/markers.h"
#include "updates/version.h"
#include "updates/whats_new.h"

namespace vesko {

namespace {

constexpr std::string_view kTarget = "vesko_lib";

// The start allocates and frees a good deal (the configuration, the page table, the pages' first
// answers and queries); once it has settled, what was freed goes back to the system, so the
// program idles small.
constexpr guint kTrimAfterStartSeconds = 2;

// The pill and the captions window: most starts never show them, so their pages are only
// loaded when they are first shown.
Result<platform::Window*> create_window(App& app, const platform::WindowOptions& options,
                                        bool transparent) {
  auto window = platform::GtkAppWindow::create(options);
  if (!window) return err(window.error());
  platform::Window& added = app.windows.add(std::move(*window));
  app.engine->create_view_when_shown(added, std::string(shell::start_page(options.label)),
                                     transparent);
  added.set_event_handler(window_event_handler(app));
  return &added;
}

// The import queue takes the main window's drags; the pill its moves. Both exist before the
// first event can arrive: events come from the event loop, which runs only after the setup.
class AppWindowTargets final : public shell::WindowEventTargets {
 public:
  explicit AppWindowTargets(App& app) : app_(app) {}
  void on_import_drag(const platform::WindowEvent& event) override {
    lib::on_main_window_drag(app_, event);
  }
  void note_pill_moved() override { app_.pill->note_pill_moved(); }

 private:
  App& app_;
};

// What the tray reaches of the rest of the program once something changes: Core, the pill, the
// note session and the updater, all made after it; the tray's build reads none of them.
class AppTrayTarget final : public shell::TrayTarget {
 public:
  explicit AppTrayTarget(App& app) : app_(app) {}
  Settings clone_settings() override { return app_.core->clone_settings(); }
  bool signed_in() override { return app_.core->clone_token().has_value(); }
  DictationStatus read_status() override { return app_.core->read_status(); }
  shell::TrayPillView pill_view() override {
    const Pill::TrayView view = app_.pill->tray_view();
    return {view.notes_running, view.notes_running && !view.hidden_in_session};
  }
  void show_main_window() override { shell::show_main_window(app_.windows); }
  void queue_notes_toggle_job() override { lib::queue_notes_toggle(app_); }
  void force_pill_shown() override { app_.pill->force_pill_shown(); }
  void request_update_now() override { lib::request_update_now(app_); }
  void quit_app() override { lib::end_program(app_, "quit from the tray"); }

 private:
  App& app_;
};

// The shortcuts' events, for the shortcut handler. They come from the event loop, so only once
// the shortcuts they need exist.
class AppShortcutEvents final : public platform::ShortcutEvents {
 public:
  explicit AppShortcutEvents(App& app) : app_(app) {}
  void on_shortcut(std::uint32_t id, platform::ShortcutState state) override {
    shell::on_global_shortcut(*app_.shortcut_target, *app_.shortcuts, id, state);
  }

 private:
  App& app_;
};

// The hotkey worker, the clipboard and the pages' activity, for the settings commands.
class AppSettingsTarget final : public lib::SettingsTarget {
 public:
  explicit AppSettingsTarget(App& app) : app_(app) {}
  Task<std::optional<Status>> reregister_hotkeys(HotkeyTexts next, HotkeyTexts old) override {
    std::function<void(std::function<void(Status)>)> queue =
        [this, next = std::move(next),
         old = std::move(old)](std::function<void(Status)> answer) mutable {
          app_.hotkeys->queue_reregister(std::move(next), std::move(old), std::move(answer));
        };
    co_return co_await lib::await_worker_answer(std::move(queue));
  }
  Task<std::optional<Status>> pause_hotkeys(bool paused) override {
    std::function<void(std::function<void(Status)>)> queue =
        [this, paused](std::function<void(Status)> answer) {
          app_.hotkeys->queue_pause(paused, std::move(answer));
        };
    co_return co_await lib::await_worker_answer(std::move(queue));
  }
  Status clipboard_set(const std::string& text) override {
    return app_.paster->clipboard_set(text);
  }
  void apply_appearance(Appearance appearance) override {
    lib::apply_appearance_to_windows(appearance);
  }
  void note_ui_activity() override { app_.ui_activity.note(); }

 private:
  App& app_;
};

// The pages' calls reach the dispatcher from the first page load on: the bodies of the
// commands are in place before any window shows a page.
void register_command_bodies(App& app) {
  lib::Dispatcher& commands = *app.commands;
  app.settings_target = std::make_unique<AppSettingsTarget>(app);
  register_settings_commands(commands, app, *app.settings_target);
  register_history_commands(commands, app);
  register_library_commands(commands, app);
  register_search_commands(commands, app);
  register_account_commands(commands, app);
  register_update_commands(commands, app, lib::work_in_progress(app));
  register_notes_commands(commands, app);
  register_recovery_commands(commands, app);
  register_voices_commands(commands, app);
  app.file_desk = std::make_unique<lib::SystemFileDesk>(app.opener);
  register_export_commands(commands, app, *app.file_desk);
  register_import_commands(commands, app, *app.file_desk);
}

}  // namespace

void AppInlineTarget::queue_notes_stop() {
  lib::queue_notes_stop(app_);
}

Status AppInlineTarget::open_release_notes(std::optional<std::string> version) {
  return updates::open_release_notes(app_.opener, version);
}

void AppInlineTarget::cancel_google_sign_in() {
  service::cancel_google_sign_in();
}

bool AppInlineTarget::take_came_back_after_update() {
  return app_.came_back_after_update.exchange(false);
}

platform::WindowEventHandler window_event_handler(App& app) {
  auto targets = std::make_shared<AppWindowTargets>(app);
  return [targets](platform::Window& w, const platform::WindowEvent& event) {
    shell::on_window_event(w, event, *targets);
  };
}

bool started_by_launcher(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--autostart" || a == "--hotkey"; });
}

QuietStart decide_quiet_start(bool start_quietly_marker, bool launcher_args, bool reopen_marker,
                              bool signed_out) {
  QuietStart q;
  if (start_quietly_marker) {
    q.at_login = true;
    q.show = false;
  } else {
    q.at_login = launcher_args;
    q.show = !q.at_login;
  }
  q.after_update = reopen_marker;
  q.signed_out = signed_out;
  q.show = q.show || q.signed_out || q.after_update;
  return q;
}

void refresh_login_item(platform::LoginItem& item) {
  auto enabled = item.is_enabled();
  if (!enabled || !*enabled) return;
  if (auto done = item.enable(); !done)
    log::warn(kTarget, "refreshing login item: {}", done.error());
}

void answer_second_start(App& app, const std::vector<std::string>& args, const std::string& cwd) {
  shell::on_second_instance(app.windows, args, cwd);
}

namespace {

// The global shortcuts and the hotkeys over them; without shortcuts, a stand-in that says once
// that no hotkey will work. Nothing is registered yet.
void build_hotkeys(App& app) {
  app.shortcut_events = std::make_unique<AppShortcutEvents>(app);
  auto shortcuts = platform::open_x11_shortcuts(*app.shortcut_events);
  if (!shortcuts) {
    app.hotkeys = std::make_unique<NoHotkeys>(*app.core, shortcuts.error());
    return;
  }
  app.shortcuts = std::move(*shortcuts);
  app.hotkeys = std::make_unique<HotkeyRegistry>(*app.core, *app.shortcuts);
}

// The tray from the settings read at start, then Core, which tells it of every change; the
// service client and the store: what every later part reads.
Status build_core(App& app, const std::filesystem::path& config) {
  CoreStart start = read_core_start(config / "settings.json", *app.credentials);
  app.tray_target = std::make_unique<AppTrayTarget>(app);
  auto tray = shell::Tray::build(*app.tray_target, *app.emitter,
                                 shell::indicator_view_factory(shell::tray_picture_dir()),
                                 {start.settings, start.token.has_value()});
  if (tray)
    app.tray = std::move(*tray);
  else
    app.tray = std::make_unique<shell::NoTray>(tray.error());
  app.core = Core::create(std::move(start), *app.credentials, *app.emitter, *app.tray);
  build_hotkeys(app);
  app.http = service::build_http_client();

  auto data = folders::data_dir();
  if (!data) return err("The data folder couldn't be found (HOME isn't set).");
  // An update of the library's layout runs on whichever worker opens the store first; the main
  // window shows its progress and takes no edits until it has finished.
  app.history = std::make_unique<store::History>(
      (*data / "history.db").string(), [&app](const store::UpdateProgress& p) {
        app.emitter->emit(events::library_updating, LibraryUpdate{p.done, p.total, p.finished});
      });
  return {};
}

// The captions and the pill, which the tray reads whenever Core or the updater changes it: both
// are made before anything can change Core's status or account.
Status build_captions_and_pill(App& app) {
  platform::WindowOptions overlay_options = platform::overlay_window_options();
  overlay_options.title = "Vesko captions";
  if (auto overlay = create_window(app, overlay_options, true); !overlay)
    return err(overlay.error());
  app.desk = make_gdk_desk(app.windows);
  app.overlay = std::make_unique<Overlay>(*app.desk, *app.emitter);
  app.pill = std::make_unique<Pill>(*app.core, *app.desk, *app.emitter, *app.tray);
  app.pill->create();
  platform::WindowOptions pill_options = platform::pill_window_options();
  pill_options.title = "Vesko notes";
  if (auto pill = create_window(app, pill_options, true); !pill) return err(pill.error());
  app.notice = std::make_unique<updates::Notice>(*app.emitter, *app.tray);
  return {};
}

// Summaries, questions, the note session, its recoveries and the import queue.
void build_notes(App& app) {
  app.summarizer = std::make_unique<search::Summarizer>(lib::summary_deps(app));
  app.pending_summaries = std::make_unique<notes::PendingSummaries>(lib::pending_summary_deps(app));
  lib::create_notes(app, *app.pill);
  lib::create_recoveries(app);
  lib::create_importer(app);

  // One pass over the share folder's old attachment files; none without a cache folder.
  notes::start_share_sweep(folders::cache_dir());
}

// The paste, the dictation and the registration of its hotkeys.
void build_dictation(App& app, const Settings& settings) {
  if (auto paste = platform::open_x11_paste()) {
    app.paster =
        std::make_unique<Paster>(std::shared_ptr<platform::PasteDesktop>(std::move(*paste)));
  } else {
    app.paster = std::make_unique<NoPaste>(paste.error());
  }
  app.dictation_ports =
      std::make_unique<lib::ProgramDictationPorts>(app.windows, *app.http, *app.history);
  app.dictation = std::make_unique<Dictation>(*app.core, *app.overlay, *app.emitter, *app.paster,
                                              app.dictation_ports->ports());
  if (auto registered = app.hotkeys->register_hotkeys(settings.hotkey, settings.notes_hotkey,
                                                      settings.bookmark_hotkey);
      !registered) {
    app.hotkeys->report_hotkey_error(registered.error());
    shell::show_main_window(app.windows);
  }
}

// The quiet-start rule, from the markers and the command line.
void show_window_at_start(App& app, const std::filesystem::path& config) {
  const bool marker = updates::take_start_quietly(config);
  const bool launcher = !marker && started_by_launcher(app.args);
  const bool reopen = updates::take_reopen_window(config, app.came_back_after_update);
  const QuietStart quiet =
      decide_quiet_start(marker, launcher, reopen, !app.core->clone_token().has_value());
  if (quiet.show) {
    log::info(kTarget, "showing the window (signed out: {}, at login: {}, after an update: {})",
              quiet.signed_out, quiet.at_login, quiet.after_update);
    shell::show_main_window(app.windows);
  }
}

// The full-text indexes are merged once the program has been idle a while: nothing recorded,
// imported, summarised or recovered, and the library unwritten, by this process or the other
// one, for a minute. A few steps at a time go to the blocking pool; the merge stops between
// them as soon as the program gets busy, the file is written or another operation waits for
// the store, and waits for the next quiet minute. Once nothing is left to merge, it waits for
// the next write.
constexpr auto kIdleLook = std::chrono::seconds(15);
constexpr auto kIdleBeforeMerge = std::chrono::minutes(1);
constexpr int kMergeStepsAtOnce = 4;

Task<void> merge_indexes_when_idle(App& app, Clock& clock) {
  store::History& history = *app.history;
  const std::unique_ptr<updates::WorkInProgress> work = lib::work_in_progress(app);
  std::optional<store::FileStamp> seen;
  auto quiet_since = clock.now();
  bool settled = false;  // nothing to merge since the file was last written
  for (;;) {
    auto sleeping = clock.sleep_for(kIdleLook);
    co_await std::move(sleeping);
    if (work->busy()) {
      quiet_since = clock.now();
      continue;
    }
    auto look = [&history] { return store::library_stamp(history); };
    auto stamp = co_await blocking(std::move(look));
    if (!stamp || !*stamp) continue;
    if (**stamp != seen) {
      seen = **stamp;
      quiet_since = clock.now();
      settled = false;
      continue;
    }
    if (settled || clock.now() - quiet_since < kIdleBeforeMerge) continue;
    while (!work->busy()) {
      auto merge = [&history] { return store::merge_index_segments(history, kMergeStepsAtOnce); };
      auto steps = co_await blocking(std::move(merge));
      if (!steps) {
        // Tried again after the next write.
        log::warn(kTarget, "merging the full-text indexes: {}", steps.error());
        settled = true;
        break;
      }
      // Written by someone else since the last look: the next look starts the quiet minute.
      if (steps->before != seen) break;
      seen = steps->after;
      if (!steps->more) {
        settled = true;
        break;
      }
      if (steps->gave_way) break;
    }
  }
}

// What the library watch reads and rewrites: the application's History, Core and note files.
class AppLibraryWatchHost final : public shell::LibraryWatchHost {
 public:
  explicit AppLibraryWatchHost(App& app) : app_(app) {}
  void retry_wal_checkpoint() override { app_.history->retry_wal_checkpoint(); }
  Settings clone_settings() override { return app_.core->clone_settings(); }
  std::optional<std::int64_t> data_version() override { return store::data_version(*app_.history); }
  Result<shell::LibraryMarks> library_marks() override {
    return store::library_marks(*app_.history);
  }
  shell::FileRewrite update_note_file(std::int64_t id, bool only_when_different) override {
    switch (notes::rewrite_note_file(*app_.history, id, only_when_different)) {
      case notes::NoteFileUpdate::written:
        return shell::FileRewrite::written;
      case notes::NoteFileUpdate::left:
        return shell::FileRewrite::unchanged;
      case notes::NoteFileUpdate::failed:
        break;
    }
    return shell::FileRewrite::failed;
  }

 private:
  App& app_;
};

void start_library_watch(App& app) {
  app.library_watch_host = std::make_unique<AppLibraryWatchHost>(app);
  shell::start_library_watch(*app.library_watch_host, *app.emitter);
}

// What runs on its own once everything exists: the library watch, the update loop, the waits
// for summaries, the recoveries, the sweeper of voices and the import queue left last time.
void start_background_work(App& app) {
  start_library_watch(app);
  lib::start_update_loop(app);
  app.pending_summaries->resume_all();
  lib::start_startup_recovery(app);
  lib::start_voice_sweeper(app);
  spawn(import::resume_import_queue(*app.importer), "import-resume");
  spawn(merge_indexes_when_idle(app, real_clock()), "index-merge");

  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, kTrimAfterStartSeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace

Status setup_app(App& app) {
  register_command_bodies(app);

  auto config = folders::config_dir();
  if (!config) return err("The configuration folder couldn't be found (HOME isn't set).");
  if (auto built = build_core(app, *config); !built) return built;
  if (auto built = build_captions_and_pill(app); !built) return built;
  build_notes(app);

  const Settings settings = app.core->clone_settings();
  lib::emit_appearance_changed(app);
  build_dictation(app, settings);

  show_window_at_start(app, *config);
  refresh_login_item(*app.login_item);
  updates::prepare_whats_new(*app.notice, settings.setup_done, config);

  start_background_work(app);
  app.tray->set_tray_account(signed_in_account(settings.username, *app.core));

  log::info(kTarget, "Vesko {} ready on linux, hotkey {}, {}", app.context.identity.version,
            settings.hotkey, permissions_log_text(Permissions{}));
  return {};
}

}  // namespace vesko

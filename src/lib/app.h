// The application handle: every managed state and shell facility of the window application,
// created once at start and living until the process ends. Commands and tasks reach the
// states through it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dictation/core.h"
#include "dictation/dictation.h"
#include "dictation/hotkeys.h"
#include "dictation/overlay.h"
#include "dictation/paste.h"
#include "dictation/pill.h"
#include "dictation/screen.h"
#include "import/state.h"
#include "lib/dictation_ports.h"
#include "lib/dispatch.h"
#include "lib/file_desk.h"
#include "lib/settings_target.h"
#include "notes/pending_summaries.h"
#include "notes/recovery.h"
#include "notes/session.h"
#include "platform/credentials.h"
#include "platform/login_item.h"
#include "platform/open.h"
#include "platform/shortcuts.h"
#include "platform/single_instance.h"
#include "platform/webview.h"
#include "platform/webview_bridge.h"
#include "platform/window.h"
#include "search/questions.h"
#include "search/search_turns.h"
#include "search/summaries.h"
#include "service/http.h"
#include "shell/app_context.h"
#include "shell/changes.h"
#include "shell/emitter.h"
#include "shell/pages_engine.h"
#include "shell/tray.h"
#include "store/history.h"
#include "updates/restart.h"
#include "updates/update_state.h"

namespace vesko {

struct App {
  // The program's stop: Quit, the session's end and the end signals request it, once
  // (lib/ending.h). The stop of whatever ends with the program is a child of it or a callback on
  // it; it goes last.
  StopSource stop;

  shell::AppContext context;
  std::vector<std::string> args;  // the command line after the program's path

  // The shell's facilities, in the order they are set up. Where the desktop can't give one, a
  // stand-in that says once what the user goes without takes its place.
  std::unique_ptr<platform::SecondStartTarget> second_start;  // what a later start asks
  std::unique_ptr<platform::InstanceGuard> instance;          // NoInstanceGuard without a claim
  std::unique_ptr<platform::LoginItem> login_item;            // NoLoginItem without an entry
  // What the shortcut handler reaches of dictation and notes.
  std::unique_ptr<shell::ShortcutTarget> shortcut_target;
  // Opened with the hotkeys, once Core exists, and telling `shortcut_events`; none without an
  // X display's shortcuts.
  std::unique_ptr<platform::ShortcutEvents> shortcut_events;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  std::unique_ptr<platform::CredentialStore> credentials;
  platform::GioOpener opener;
  // Where the links users follow in a page go.
  shell::BrowserLinks links{opener};
  // What the commands the dispatcher answers itself reach; made before the dispatcher.
  std::unique_ptr<lib::InlineTarget> inline_target;
  std::unique_ptr<lib::Dispatcher> commands;
  // What the settings commands reach; made before they are registered.
  std::unique_ptr<lib::SettingsTarget> settings_target;
  // The dialogs, folders and opener of the import and export commands; made before them.
  std::unique_ptr<lib::FileDesk> file_desk;
  std::unique_ptr<platform::WebEngine> engine;
  std::unique_ptr<shell::Emitter> emitter;
  platform::WindowRegistry windows;
  std::vector<std::unique_ptr<platform::WebView>> views;
  // Where the asset server serves the recordings (origin and secret path); empty without one.
  std::string asset_base;

  // The managed states, in their registration order.
  std::unique_ptr<Core> core;
  std::shared_ptr<service::HttpClient> http;
  std::unique_ptr<store::History> history;
  std::unique_ptr<updates::Notice> notice;
  std::unique_ptr<Hotkeys> hotkeys;    // NoHotkeys without global shortcuts
  std::unique_ptr<TextOutlet> paster;  // NoPaste where the desktop can't paste
  std::unique_ptr<search::Summarizer> summarizer;
  search::Asker asker;
  search::SearchTurns search_turns;
  std::unique_ptr<notes::PendingSummaries> pending_summaries;
  std::unique_ptr<notes::NotesHost> notes_host;
  std::unique_ptr<notes::VoiceNaming> voice_naming;
  std::unique_ptr<notes::Notes> notes;
  std::unique_ptr<notes::AppActivity> activity;
  std::unique_ptr<notes::Recoveries> recoveries;
  std::unique_ptr<import::ImportHost> import_host;
  std::unique_ptr<import::ImportRecoveries> import_recoveries;
  std::unique_ptr<import::Importer> importer;
  // The dictation windows and the dictation itself; the pill also serves the note session.
  std::unique_ptr<Desk> desk;
  std::unique_ptr<Overlay> overlay;
  std::unique_ptr<Pill> pill;
  std::unique_ptr<lib::ProgramDictationPorts> dictation_ports;
  std::unique_ptr<Dictation> dictation;

  std::unique_ptr<shell::TrayTarget> tray_target;
  std::unique_ptr<shell::TrayControls> tray;  // NoTray where the icon couldn't be made

  // What the library watch reaches; made when the watch starts.
  std::unique_ptr<shell::LibraryWatchHost> library_watch_host;

  // Set by the reopen-window marker at start; taken once by came_back_after_update.
  std::atomic<bool> came_back_after_update{false};

  // The downloaded update until the restart installs it, and the pages' last report of use.
  updates::KeptUpdate kept_update;
  updates::UiActivity ui_activity{real_clock()};
};

}  // namespace vesko

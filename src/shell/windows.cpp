/*
 * Sends window events, shortcut presses and repeated starts to the windows and targets passed in,
 * and wraps the platform's opener and front-application calls. No state is kept between calls:
 * each event is routed by the window's label or by the shortcut ids the target reports at that
 * moment. Hotkey work is only queued on the target, so the event loop is not held up.
 */
#include "shell/windows.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>

#include "base/log.h"

namespace vesko::shell {
namespace {

constexpr std::string_view kLog = "vesko_lib::windows";
using Kind = platform::WindowEvent::Kind;

}  // namespace

void on_window_event(platform::Window& window, const platform::WindowEvent& event,
                     WindowEventTargets& targets) {
  switch (event.kind) {
    case Kind::CloseRequested:
      hide_window(window);
      return;
    case Kind::DragEntered:
    case Kind::DragOver:
    case Kind::Dropped:
    case Kind::DragLeft:
      // All four drag kinds go on, so the target sees how a drag ends as well as how it starts;
      // drags over other windows are dropped.
      if (window.label() == "main") targets.on_import_drag(event);
      return;
    case Kind::Moved:
      if (window.label() == "pill") targets.note_pill_moved();
      return;
  }
}

void on_global_shortcut(ShortcutTarget& target, platform::GlobalShortcuts& shortcuts,
                        std::uint32_t id, platform::ShortcutState state) {
  const bool pressed = state == platform::ShortcutState::Pressed;
  if (pressed) mask_menu_key(shortcuts);  // also while paused: the menu must stay shut
  // A pause drops releases as well as presses.
  if (target.hotkeys_paused()) return;
  const HotkeyIds ids = target.registered_hotkey_ids();
  // An empty optional equals no number, so an unregistered hotkey never matches, not even id 0.
  if (ids.notes == id) {
    if (pressed) target.queue_notes_toggle_job();
  } else if (ids.bookmark == id) {
    if (pressed) target.queue_bookmark_job();
  } else if (ids.dictation == id) {
    // Dictation is told of both edges; the other two hotkeys act on the press alone.
    target.queue_dictation_job(pressed);
  }
}

void mask_menu_key(platform::GlobalShortcuts& shortcuts) {
  auto sent = shortcuts.mask_menu_key();
  // A failure is only logged, and the shortcut still runs.
  if (!sent) log::debug(kLog, "masking the menu key: {}", sent.error());
}

void hide_window(platform::Window& window) {
  window.hide();
}

void show_main_window(const platform::WindowRegistry& windows) {
  platform::Window* main = windows.find("main");
  if (!main) return;
  // Focus comes last, once the window is shown and no longer minimised.
  main->show();
  main->unminimize();
  main->focus();
}

void show_main_no_activate(const platform::WindowRegistry& windows) {
  platform::Window* main = windows.find("main");
  if (!main || main->is_visible()) return;
  // Runs at once when called on the loop's own thread, else on that thread's next turn.
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        show_no_activate(*static_cast<platform::Window*>(data));
        // Makes the call run once; the window must still exist when a queued call runs.
        return G_SOURCE_REMOVE;
      },
      main);
}

void show_no_activate(platform::Window& window) {
  window.show_no_activate();
}

Status shell_open(platform::Opener& opener, std::string_view target) {
  return opener.open(target);
}

Status open_on_thread(platform::Opener& opener, std::string_view target) {
  return shell_open(opener, target);
}

Status open_external(platform::Opener& opener, std::string_view target) {
  auto opened = open_on_thread(opener, target);
  if (opened) return {};
  return err(fmt::format("Opening {}: {}", target, opened.error()));
}

std::optional<std::string> foreground_app_path(platform::FrontAppProbe& probe) {
  auto app = probe.front_app();
  if (!app || app->executable.empty()) return std::nullopt;
  return platform::executable_stem(app->executable);
}

bool foreground_is_elevated() {
  return false;
}

void on_second_instance(const platform::WindowRegistry& windows,
                        const std::vector<std::string>& args, const std::string&) {
  // The flag counts at any position but must be the whole argument: "--autostart=1" would show the
  // window.
  if (std::find(args.begin(), args.end(), "--autostart") != args.end()) {
    log::info("vesko_lib", "started again at login; already running");
    return;
  }
  log::info("vesko_lib", "started again; showing the window");
  show_main_window(windows);
}

}  // namespace vesko::shell

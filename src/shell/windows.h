// The shell's reactions to window events and global shortcuts, and the small window and
// system helpers the rest of the program calls: showing the main window, showing a window
// without taking the focus, opening links and files, naming the application in front.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/front_app.h"
#include "platform/open.h"
#include "platform/shortcuts.h"
#include "platform/window.h"

namespace vesko::shell {

// Where window events go: import takes the main window's drags, the pill its moves. One
// target serves every window, so no window can be built without them.
class WindowEventTargets {
 public:
  virtual ~WindowEventTargets() = default;
  virtual void on_import_drag(const platform::WindowEvent& event) = 0;
  virtual void note_pill_moved() = 0;
};

// Runs on the event-loop thread. A close request only ever hides the window.
void on_window_event(platform::Window& window, const platform::WindowEvent& event,
                     WindowEventTargets& targets);

// The registered identifiers of the three hotkeys; a hotkey that isn't registered has none.
struct HotkeyIds {
  std::optional<std::uint32_t> dictation;
  std::optional<std::uint32_t> notes;
  std::optional<std::uint32_t> bookmark;
};

// What the shortcut handler reaches of the dictation side. The two reads each take their own
// lock; the queue calls put a job on the hotkey worker and never wait for it.
class ShortcutTarget {
 public:
  virtual ~ShortcutTarget() = default;
  virtual bool hotkeys_paused() = 0;
  virtual HotkeyIds registered_hotkey_ids() = 0;
  virtual void queue_dictation_job(bool pressed) = 0;
  virtual void queue_notes_toggle_job() = 0;
  virtual void queue_bookmark_job() = 0;
};

// Runs on the event-loop thread for every press and release of a registered shortcut.
void on_global_shortcut(ShortcutTarget& target, platform::GlobalShortcuts& shortcuts,
                        std::uint32_t id, platform::ShortcutState state);

// While Alt or Super is held, a key that types nothing, so letting go of them opens no menu.
void mask_menu_key(platform::GlobalShortcuts& shortcuts);

void hide_window(platform::Window& window);
// Shows, restores and focuses "main".
void show_main_window(const platform::WindowRegistry& windows);
// Shows "main" without taking the focus when it is hidden. Safe to call from any thread: the
// show runs on the thread of the default main context.
void show_main_no_activate(const platform::WindowRegistry& windows);
void show_no_activate(platform::Window& window);

// The system's opener: "The system couldn't open it (error ...)" on failure.
Status shell_open(platform::Opener& opener, std::string_view target);
// The same; callers on any thread may use it (nothing here belongs to one thread).
Status open_on_thread(platform::Opener& opener, std::string_view target);
// The same, the error prefixed "Opening {}: ".
Status open_external(platform::Opener& opener, std::string_view target);

// The executable's file name without its last extension, of the application in front.
std::optional<std::string> foreground_app_path(platform::FrontAppProbe& probe);
// Whether typing into the application in front is refused for lack of rights. X11 has no such
// barrier between the applications of one session.
bool foreground_is_elevated();

// A later start of the executable handed over its arguments: a start at login only notes it,
// any other start brings the main window forward.
void on_second_instance(const platform::WindowRegistry& windows,
                        const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vesko::shell

// The setup hook: everything the window application creates at start, in a fixed order, before
// the pages are served; and the quiet-start rule.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "lib/app.h"
#include "lib/dispatch.h"

namespace vesko {

// True when any argument is exactly "--autostart" or "--hotkey".
bool started_by_launcher(const std::vector<std::string>& args);

struct QuietStart {
  bool show = true;
  bool at_login = false;
  bool after_update = false;
  bool signed_out = false;
};

// The window is shown when nobody is signed in, when this is not a quiet start, or when the
// program comes back from an update. A fresh start-quietly marker wins over the command line.
QuietStart decide_quiet_start(bool start_quietly_marker, bool launcher_args, bool reopen_marker,
                              bool signed_out);

// What the commands the dispatcher answers itself reach; each reads the application handle
// when it is called, so the dispatcher can be made before the states exist.
class AppInlineTarget final : public lib::InlineTarget {
 public:
  explicit AppInlineTarget(App& app) : app_(app) {}
  void queue_notes_stop() override;
  Status open_release_notes(std::optional<std::string> version) override;
  void cancel_google_sign_in() override;
  bool take_came_back_after_update() override;

 private:
  App& app_;
};

// What every window of the program does with its events: close hides it, the main window's
// drags go to the import queue, the pill's moves to the pill.
platform::WindowEventHandler window_event_handler(App& app);

// Runs once on the event-loop thread once the main window exists (hidden). Fails only when a
// folder cannot be resolved or a window cannot be built; the start then ends.
Status setup_app(App& app);

// A later start of the executable handed its arguments over.
void answer_second_start(App& app, const std::vector<std::string>& args, const std::string& cwd);

// Re-registers an enabled login item for the running executable.
void refresh_login_item(platform::LoginItem& item);

}  // namespace vesko

// The program's one way out: the tray's and the window's Quit, SIGTERM and SIGHUP (logging out,
// shutting down) and SIGINT all end it the same way, by the program's stop (App::stop), whose
// callbacks and children run at once on the thread that asks. A note session's recording is
// completed and the session saved with the text transcribed so far; an import and the service
// requests under way get a few seconds and are otherwise left for the next start, which picks them
// up as after any other end; the store is closed; the text the user may still want on the
// clipboard is handed to the desktop's clipboard manager; then the process ends. Asked again
// while it ends, it ends at once.
#pragma once

#include <string_view>

namespace vesko {
struct App;
}

namespace vesko::lib {

// Requests the program's stop, then waits for what is under way; on the event-loop thread. A
// second call ends the process there and then.
void end_program(App& app, std::string_view why);

// SIGTERM, SIGHUP and SIGINT, watched from the event loop, each lead to end_program.
void watch_end_signals(App& app);

// Ends the process with `code` now, with the log flushed.
[[noreturn]] void exit_now(int code);

}  // namespace vesko::lib

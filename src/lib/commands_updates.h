// The update and what's-new commands the pages call, all at once on the event-loop thread, and
// the start of the update task and the restart task over the application handle.
#pragma once

#include <memory>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "updates/restart.h"
#include "updates/updater.h"

namespace vesko::lib {

// `work` is what a restart asked for by the update_now command would cut off.
void register_update_commands(Dispatcher& dispatcher, App& app,
                              std::shared_ptr<updates::WorkInProgress> work);

// The updater as the build configured it, for the running version and this system.
updates::UpdaterConfig updater_config(const App& app);

// What a restart would cut off: dictation, a note, a summary, an import or a recovery under way.
// It asks the subsystems when a restart asks it, so it may be made before they are.
std::unique_ptr<updates::WorkInProgress> work_in_progress(App& app);

// The user's request to update now (the update_now command and the tray's Update item).
void request_update_now(App& app);

// Started once by the setup hook, after the what's-new notice is prepared.
void start_update_loop(App& app);

// The restart task, started when an update is ready and no restart task runs; the first form
// asks the application's subsystems whether work is under way.
void start_restart_into_update(App& app);
void start_restart_into_update(App& app, std::shared_ptr<updates::WorkInProgress> work);

}  // namespace vesko::lib

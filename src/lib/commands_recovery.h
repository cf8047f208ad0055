// The recovery commands (start one, cancel one, start every unprocessed note, list what can be
// recovered and what runs), the managed state Recoveries, and the start-up pass over the
// recordings an earlier run left behind.
#pragma once

#include "lib/app.h"
#include "lib/dispatch.h"

namespace vesko::lib {

// Makes Recoveries over the note session's host; call once Notes exists.
void create_recoveries(App& app);

// recover_start, recover_cancel, recover_all, recover_pending. The bodies reach Recoveries when
// they run: the setup makes it before any page can call.
void register_recovery_commands(Dispatcher& dispatcher, App& app);

// The start-up scan and the restart of recoveries cut off by the last run.
void start_startup_recovery(App& app);

}  // namespace vesko::lib

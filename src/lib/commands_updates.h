// The update and what's-new commands the pages call; all run at once on the event-loop thread.
#pragma once

#include "lib/app.h"
#include "lib/dispatch.h"

namespace vesko::lib {

void register_update_commands(Dispatcher& dispatcher, App& app);

}  // namespace vesko::lib

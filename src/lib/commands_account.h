// The account commands the sign-in page calls: password and Google sign-in, sign-out, the
// account's usage and the probe for Google sign-in. All run as tasks.
#pragma once

#include "lib/app.h"
#include "lib/dispatch.h"

namespace vesko::lib {

void register_account_commands(Dispatcher& dispatcher, App& app);

}  // namespace vesko::lib

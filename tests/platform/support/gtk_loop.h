// Running the toolkit's loop in desktop tests: tests wait for what the X server and the window
// manager do, never for a fixed time alone.
#pragma once

#include <chrono>

#include "common/gtk_loop.h"

namespace vesko::testing {

// Initialises GTK once; false when there is no display.
bool init_gtk();
// Runs the default main loop for about `duration`.
void spin_for(std::chrono::milliseconds duration);

}  // namespace vesko::testing

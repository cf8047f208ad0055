// Running the toolkit's loop in desktop tests: tests wait for what the X server and the window
// manager do, never for a fixed time alone.
#pragma once

#include <chrono>
#include <functional>

namespace vesko::testing {

// Initialises GTK once; false when there is no display.
bool init_gtk();
// Runs the default main loop for about `duration`.
void spin_for(std::chrono::milliseconds duration);
// Runs the default main loop until `done` or `limit` has passed; the last value of `done`.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vesko::testing

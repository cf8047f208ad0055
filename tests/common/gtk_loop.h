// Waiting in desktop tests while the toolkit's default main loop runs: tests wait for what the
// X server and the window manager do, never for a fixed time alone.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace vesko::testing {

// Runs the default main loop until `done` or `limit` has passed; the last value of `done`.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(5000);
  }
  return done();
}

}  // namespace vesko::testing

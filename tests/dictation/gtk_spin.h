// Waiting in the desktop tests: the toolkit's loop runs while the test waits for what the X
// server, the window manager and the workers do.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace vesko::testing {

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

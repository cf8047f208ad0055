#include "support/gtk_loop.h"

#include <gtk/gtk.h>

namespace vesko::testing {

bool init_gtk() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

void spin_for(std::chrono::milliseconds duration) {
  spin_until([] { return false; }, duration);
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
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

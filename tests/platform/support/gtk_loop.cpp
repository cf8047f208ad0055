/*
 * Initialises GTK once and runs the loop for a time through a condition never met.
 */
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

}  // namespace vesko::testing

/*
 * Helpers for tests on a real X desktop: they press keys through XTest, play a tone into a virtual
 * microphone and open a window with a focused entry. hold_hotkey_over_tone joins the first two,
 * holding the keys while the tone plays. The waits go through spin_until, so the order of press,
 * sound and release matters.
 */
#include "desktop_support.h"

#include <gtk/gtk.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dictation/transcribe.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesko::testing {

Keyboard::Keyboard() : display_(XOpenDisplay(nullptr)) {}

Keyboard::~Keyboard() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// XTest takes a keycode, so the keysym is translated first. XSync returns after the server has
// handled the event.
void Keyboard::key(unsigned long keysym, bool down) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, CurrentTime);
  XSync(d, False);
}

bool play_tone_into_microphone(const std::filesystem::path& dir) {
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 16000.0));
  auto wav = finish_clip(tone, 16000);
  if (!wav) return false;
  const auto path = dir / "tone.wav";
  // The stream is a temporary: it closes at the end of this statement, so the file is complete
  // before paplay opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav->data()), static_cast<std::streamsize>(wav->size()));
  gchar* argv[] = {const_cast<gchar*>("paplay"), const_cast<gchar*>("--device=vmic_sink"),
                   const_cast<gchar*>(path.c_str()), nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, nullptr))
    return false;
  return g_spawn_check_wait_status(status, nullptr);
}

GtkWidget* entry_in_front() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  if (!spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); })) {
    // The caller gets just the entry, so a window that never became active is destroyed here.
    gtk_widget_destroy(window);
    return nullptr;
  }
  gtk_widget_grab_focus(entry);
  return entry;
}

bool hold_hotkey_over_tone(Keyboard& keyboard, const std::filesystem::path& dir) {
  using namespace std::chrono_literals;
  keyboard.key(XK_Control_L, true);
  keyboard.key(XK_F10, true);
  // The press reaches the program's hotkey worker and the microphone opens on a worker.
  spin_until([] { return false; }, 600ms);
  // Blocks until paplay has exited, so the whole second of sound falls while the keys are held.
  const bool played = play_tone_into_microphone(dir);
  spin_until([] { return false; }, 200ms);
  keyboard.key(XK_F10, false);
  keyboard.key(XK_Control_L, false);
  return played;
}

}  // namespace vesko::testing

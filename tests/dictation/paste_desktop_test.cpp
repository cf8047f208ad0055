/*
 * Runs Paster against a real X11 desktop and a GTK window, checking what the entry receives and
 * what the clipboard holds before and after. Clipboard and paste calls go to a worker thread while
 * the test thread spins the GTK loop, which has to keep running for the entry to handle the
 * keystroke. Without a display the tests are skipped.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>

#include "desktop_support.h"
#include "dictation/paste.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::spin_until;

// Gives "" both for an empty clipboard and for one without text, since GTK returns null for
// either.
std::string clipboard_now() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool offers_target(const char* name) {
  GdkAtom* targets = nullptr;
  gint n = 0;
  bool found = false;
  if (gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &targets, &n)) {
    for (gint i = 0; i < n; ++i) {
      gchar* atom = gdk_atom_name(targets[i]);
      found = found || g_strcmp0(atom, name) == 0;
      g_free(atom);
    }
    g_free(targets);
  }
  return found;
}

// A focused window with one text entry; the paste runs on a worker while this thread runs the
// toolkit's loop, as in the program.
class PasteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before gtk_init_check: GTK takes the window's class names from the program name,
    // and the wait below looks for it as wm_instance.
    g_set_prgname("vesko-paste-test");
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    auto desktop = platform::open_x11_paste();
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_ = std::move(*desktop);
    paster_ = std::make_unique<Paster>(desktop_);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry_);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    // Both GTK and the desktop under test must see the window in front, or the keystroke could
    // land in another window.
    ASSERT_TRUE(spin_until([&] {
      auto app = desktop_->front_app();
      return gtk_window_is_active(GTK_WINDOW(window_)) && app &&
             app->wm_instance == "vesko-paste-test";
    })) << "the test window never came to the front";
    gtk_widget_grab_focus(entry_);
  }
  void TearDown() override {
    // Still null when SetUp skipped or failed early, as TearDown runs even then.
    if (window_) gtk_widget_destroy(window_);
    // The condition never holds, so the loop runs the full 50 ms and handles the window's removal.
    spin_until([] { return false; }, 50ms);
  }

  Result<Pasted> paste(std::string text, const PasteOptions& options) {
    auto done = std::async(std::launch::async,
                           [&] { return paster_->paste_keystroke(std::move(text), options); });
    // Not an ASSERT, which can't be used in a function that returns a value; after a timeout,
    // get() blocks until the worker ends.
    EXPECT_TRUE(spin_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
    return done.get();
  }

  std::shared_ptr<platform::PasteDesktop> desktop_;
  std::unique_ptr<Paster> paster_;
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
};

TEST_F(PasteDesktopTest, TypesIntoTheEntryAndPutsTheClipboardBack) {
  auto copied = std::async(std::launch::async, [&] { return paster_->clipboard_set("before"); });
  ASSERT_TRUE(spin_until([&] { return copied.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(copied.get());
  EXPECT_FALSE(offers_target("x-kde-passwordManagerHint"));

  auto outcome = paste("dictated words", {default_terminal_classes(), 0ms, 300ms});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->copied_only);
  EXPECT_TRUE(spin_until([&] {
    return std::string(gtk_entry_get_text(GTK_ENTRY(entry_))) == "dictated words";
  })) << gtk_entry_get_text(GTK_ENTRY(entry_));
  // The restore comes about 300 ms after the paste, so the clipboard is polled.
  EXPECT_TRUE(spin_until([] { return clipboard_now() == "before"; })) << clipboard_now();
}

TEST_F(PasteDesktopTest, DictatedTextIsMarkedSecretAndTerminalsGetCtrlShiftV) {
  struct Seen {
    guint keyval = 0;
    GdkModifierType state{};
  } seen;
  g_signal_connect(window_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     auto* s = static_cast<Seen*>(data);
                     // With Shift down the key arrives as V, hence the lowering.
                     if (gdk_keyval_to_lower(key->keyval) == GDK_KEY_v) {
                       s->keyval = GDK_KEY_v;
                       s->state = static_cast<GdkModifierType>(key->state);
                     }
                     // FALSE passes the key on to the entry, which does the pasting.
                     return FALSE;
                   }),
                   &seen);
  // This window counts as a terminal by its own class name.
  auto outcome = paste("ls -l", {{"Vesko-Paste-Test"}, 0ms, 60000ms});
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(spin_until([&] { return seen.keyval == GDK_KEY_v; }));
  EXPECT_TRUE(seen.state & GDK_CONTROL_MASK);
  EXPECT_TRUE(seen.state & GDK_SHIFT_MASK);
  // The 60000 ms restore delay keeps the dictated text on the clipboard during these checks.
  EXPECT_EQ(clipboard_now(), "ls -l");
  EXPECT_TRUE(offers_target("x-kde-passwordManagerHint"));
}

}  // namespace
}  // namespace vesko

// The display of the test session: windows get mapped, the window manager activates them, and a
// compositor is running so that windows with an alpha channel are really transparent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names: it comes last.
#include <gtk/gtk.h>
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace {

using namespace std::chrono_literals;

// Runs the GTK main loop until `done` holds or `limit` passes; a short timer wakes the loop so
// conditions that no GTK event announces (a property on the root window) are looked at too.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint ticker = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(ticker);
  return done();
}

Window active_window(Display* display) {
  const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  if (data != nullptr) XFree(data);
  return active;
}

class SessionDesktop : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "No display: run the suite under scripts/desktop-session.";
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open the display " << display;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "session desktop test");
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 200);
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) {
                       *static_cast<bool*>(flag) = true;
                       return FALSE;
                     }),
                     &mapped_);
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    spin_until([] { return g_main_context_pending(nullptr) == FALSE; }, 1s);
  }

  GtkWidget* window_ = nullptr;
  bool mapped_ = false;
};

TEST_F(SessionDesktop, ShownWindowIsMappedAndBecomesActive) {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  ASSERT_TRUE(spin_until([&] { return mapped_; }, 20s)) << "The window never got a map-event.";

  // A window manager that manages the window reparents it, focuses it and names it active.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window own = GDK_WINDOW_XID(gtk_widget_get_window(window_));
  EXPECT_TRUE(spin_until([&] { return active_window(display) == own; }, 20s))
      << "_NET_ACTIVE_WINDOW never named the presented window; is a window manager running?";
}

TEST_F(SessionDesktop, TransparentWindowsHaveACompositor) {
  GdkScreen* screen = gdk_screen_get_default();
  EXPECT_TRUE(gdk_screen_is_composited(screen)) << "No compositing manager owns the screen.";
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  ASSERT_NE(rgba, nullptr) << "The screen offers no visual with an alpha channel.";

  gtk_widget_set_visual(window_, rgba);
  gtk_widget_set_app_paintable(window_, TRUE);
  gtk_widget_show_all(window_);
  ASSERT_TRUE(spin_until([&] { return mapped_; }, 20s)) << "The window never got a map-event.";
  EXPECT_EQ(gdk_window_get_visual(gtk_widget_get_window(window_)), rgba);
}

}  // namespace

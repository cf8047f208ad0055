#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/window.h"
#include "support/gtk_loop.h"

// Xlib's macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using vesko::testing::spin_for;
using vesko::testing::spin_until;

gboolean count_click(GtkWidget*, GdkEvent*, gpointer clicks) {
  ++*static_cast<int*>(clicks);
  return TRUE;
}

void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/one%20a.wav", "file:///tmp/two.mp3",
                         "https://example.com/not-a-file", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

void note_active(GObject* window, GParamSpec*, gpointer flag) {
  if (gtk_window_is_active(GTK_WINDOW(window))) *static_cast<bool*>(flag) = true;
}

// Sets *flag as soon as the window becomes the active one.
void watch_active(Window& window, bool* flag) {
  g_signal_connect(window.native(), "notify::is-active", G_CALLBACK(note_active), flag);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vesko::testing::init_gtk()) GTEST_SKIP() << "no display";
  }

  static std::unique_ptr<GtkAppWindow> make(const WindowOptions& options) {
    auto w = GtkAppWindow::create(options);
    EXPECT_TRUE(w) << w.error();
    return std::move(w).value();
  }

  static bool mapped(Window& w) { return gtk_widget_get_mapped(GTK_WIDGET(w.native())); }
};

TEST_F(WindowTest, MainWindowStartsHiddenShowsAndClosingOnlyHidesIt) {
  auto main = make(main_window_options());
  std::vector<WindowEvent::Kind> events;
  main->set_event_handler([&](Window&, const WindowEvent& e) { events.push_back(e.kind); });
  spin_for(100ms);
  EXPECT_FALSE(main->is_visible());
  EXPECT_STREQ(gtk_window_get_title(main->native()), "Vesko");

  main->show();
  ASSERT_TRUE(spin_until([&] { return mapped(*main); }));
  int width = 0, height = 0;
  gtk_window_get_size(main->native(), &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 760);
  // Centred on the screen, once the window manager has placed it.
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  auto centred = [&] {
    auto [x, y] = main->position();
    return std::abs(x + width / 2 - (screen.x + screen.width / 2)) <= 40 &&
           std::abs(y + height / 2 - (screen.y + screen.height / 2)) <= 40;
  };
  EXPECT_TRUE(spin_until(centred)) << main->position().first << "," << main->position().second;

  // Not smaller than its minimum, whatever is asked.
  main->resize(400, 300);
  spin_until([&] {
    gtk_window_get_size(main->native(), &width, &height);
    return width < 1180;
  });
  EXPECT_EQ(width, 860);
  EXPECT_EQ(height, 560);

  gtk_window_close(main->native());  // what the close button and Alt+F4 send
  ASSERT_TRUE(spin_until([&] { return !mapped(*main); }));
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(std::count(events.begin(), events.end(), WindowEvent::Kind::CloseRequested), 1);

  // Still there: it shows again.
  main->show();
  EXPECT_TRUE(spin_until([&] { return mapped(*main); }));
}

TEST_F(WindowTest, PillFloatsWithoutTakingTheFocus) {
  // Other tests' windows may come and go on the same display, so what is checked is that
  // these windows themselves never became the active one, not who else is.
  auto main = make(main_window_options());
  main->show();
  main->focus();
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(main->native()); }));

  auto pill = make(pill_window_options());
  bool pill_active = false;
  watch_active(*pill, &pill_active);
  std::vector<std::pair<int, int>> moves;
  pill->set_event_handler([&](Window&, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::Moved) moves.emplace_back(e.x, e.y);
  });
  pill->move(100, 120);
  pill->show_no_activate();
  ASSERT_TRUE(spin_until([&] { return mapped(*pill); }));
  spin_for(200ms);
  EXPECT_FALSE(pill_active);
  // Even asked outright, it won't take the focus.
  pill->focus();
  spin_for(200ms);
  EXPECT_FALSE(pill_active);
  EXPECT_FALSE(gtk_window_get_decorated(pill->native()));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(pill->native()));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(pill->native()));
  int width = 0, height = 0;
  gtk_window_get_size(pill->native(), &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 48);
  GdkWindow* gdk_pill = gtk_widget_get_window(GTK_WIDGET(pill->native()));
  EXPECT_TRUE(gdk_window_get_state(gdk_pill) & GDK_WINDOW_STATE_ABOVE);
  EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(pill->native()))), 32);

  pill->move(300, 200);
  EXPECT_TRUE(
      spin_until([&] { return !moves.empty() && moves.back() == std::make_pair(300, 200); }));

  // The main window's own show without activation also leaves the focus where it is: with
  // the window in front, as a user's other program would be...
  GtkWidget* in_front = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(in_front);
  gtk_window_present(GTK_WINDOW(in_front));
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(in_front)); }));
  main->hide();
  spin_until([&] { return !mapped(*main); });
  bool main_active = false;
  watch_active(*main, &main_active);
  main->show_no_activate();
  ASSERT_TRUE(spin_until([&] { return mapped(*main); }));
  spin_for(200ms);
  EXPECT_FALSE(main_active);
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(in_front)));
  // ... and a later focus request does take it.
  main->focus();
  EXPECT_TRUE(spin_until([&] { return main_active; }));
  gtk_widget_destroy(in_front);
}

TEST_F(WindowTest, ClicksFallThroughTheCaptionsWindow) {
  auto below = make(main_window_options());
  GtkWidget* area = gtk_event_box_new();
  int clicks = 0;
  g_signal_connect(area, "button-press-event", G_CALLBACK(count_click), &clicks);
  below->set_content(area);
  below->show();
  ASSERT_TRUE(spin_until([&] { return mapped(*below); }));

  auto overlay = make(overlay_window_options());
  auto [bx, by] = below->position();
  overlay->move(bx + 100, by + 100);
  overlay->show_no_activate();
  ASSERT_TRUE(spin_until([&] { return mapped(*overlay); }));
  spin_for(200ms);

  Display* input = XOpenDisplay(nullptr);
  ASSERT_NE(input, nullptr);
  auto [ox, oy] = overlay->position();

  XTestFakeMotionEvent(input, -1, ox + 390, oy + 85, CurrentTime);
  XTestFakeButtonEvent(input, 1, True, CurrentTime);
  XTestFakeButtonEvent(input, 1, False, CurrentTime);
  XFlush(input);
  EXPECT_TRUE(spin_until([&] { return clicks > 0; }));
  XCloseDisplay(input);
}

TEST_F(WindowTest, FilesDroppedOnTheMainWindowAreReported) {
  auto main = make(main_window_options());
  std::vector<WindowEvent> events;
  main->set_event_handler([&](Window&, const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::DragOver && e.kind != WindowEvent::Kind::Moved)
      events.push_back(e);
  });
  main->show();
  ASSERT_TRUE(spin_until([&] { return mapped(*main); }));

  // A second window offers two files for dragging, as a file manager would.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(offer_files), nullptr);
  gtk_widget_show(source);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(source) != 0; }));
  spin_for(300ms);

  Display* input = XOpenDisplay(nullptr);
  ASSERT_NE(input, nullptr);
  int sx = 0, sy = 0;
  gtk_window_get_position(GTK_WINDOW(source), &sx, &sy);
  auto [mx, my] = main->position();
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(input, -1, x, y, CurrentTime);
    XFlush(input);
    spin_for(30ms);
  };
  move(sx + 60, sy + 60);
  XTestFakeButtonEvent(input, 1, True, CurrentTime);
  XFlush(input);
  spin_for(50ms);
  // Through the source window, then in steps into the main window.
  for (int i = 1; i <= 20; ++i)
    move(sx + 60 + (mx + 300 - sx - 60) * i / 20, sy + 60 + (my + 300 - sy - 60) * i / 20);
  spin_until([&] { return !events.empty(); });
  move(mx + 310, my + 310);
  XTestFakeButtonEvent(input, 1, False, CurrentTime);
  XFlush(input);
  spin_until([&] { return events.size() >= 2; });
  spin_for(100ms);
  XCloseDisplay(input);
  gtk_widget_destroy(source);

  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::DragEntered);
  EXPECT_EQ(events[0].paths, (std::vector<std::string>{"/tmp/one a.wav", "/tmp/two.mp3"}));
  EXPECT_EQ(events[1].kind, WindowEvent::Kind::Dropped);  // and no separate leave before it
  EXPECT_EQ(events[1].paths, events[0].paths);
}

void count_notify(GObject*, GParamSpec*, gpointer count) {
  ++*static_cast<int*>(count);
}

// Each set or reset of the dark preference makes GTK load its theme again, so only real
// changes may reach it: at start the desktop's value is in place, and the program's own value
// is set only when it differs from the one in place.
TEST_F(WindowTest, TheDarkPreferenceReachesTheToolkitOnlyWhenItChanges) {
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_NE(settings, nullptr);
  int notified = 0;
  const gulong handler = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(count_notify), &notified);
  auto dark = [&] {
    gboolean value = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &value, nullptr);
    return value == TRUE;
  };
  const bool desktop = dark();

  struct Step {
    std::optional<bool> wanted;
    bool reaches_toolkit;
  };
  const Step steps[] = {
      {std::nullopt, false},  // the desktop's value is already in place
      {true, true},          {true, false},
      {false, true},         {std::nullopt, true},  // drops the program's own value
      {std::nullopt, false},
  };
  for (const Step& step : steps) {
    const int before = notified;
    set_dark_preference(step.wanted);
    EXPECT_EQ(notified > before, step.reaches_toolkit)
        << (step.wanted ? (*step.wanted ? "dark" : "light") : "desktop");
    EXPECT_EQ(dark(), step.wanted.value_or(desktop));
  }
  g_signal_handler_disconnect(settings, handler);
}

}  // namespace
}  // namespace vesko::platform

/*
 * Checks on a real X display what the probe tells of the window in front. Each test opens the
 * probe, puts up a GTK window and asks repeatedly until the probe reports it, since a window
 * doesn't come to the front at once. One test looks at its own process, the other at a window
 * whose class and pid are overwritten to point at a child program. Without a display both are
 * skipped.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/front_app.h"
#include "support/gtk_loop.h"

// Xlib defines Status and other short names: after the program's own headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

TEST(FrontApp, NamesTheProgramOfTheWindowInFront) {
  g_set_prgname("vesko-front-test");
  if (!vesko::testing::init_gtk()) GTEST_SKIP() << "no display";
  gdk_set_program_class("VeskoFrontTest");
  auto probe = open_x11_front_app();
  ASSERT_TRUE(probe) << probe.error();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));

  std::optional<FrontApp> app;
  // Another window may be in front at first, so the wait is for this instance name and not for
  // just any answer.
  ASSERT_TRUE(vesko::testing::spin_until([&] {
    app = (*probe)->front_app();
    return app && app->wm_instance == "vesko-front-test";
  })) << (app ? app->wm_instance : "nothing in front");
  EXPECT_EQ(app->wm_class, "VeskoFrontTest");
  EXPECT_EQ(app->pid, getpid());
  EXPECT_EQ(app->executable, std::filesystem::read_symlink("/proc/self/exe").string());

  gtk_widget_destroy(window);
}

// Window properties and file names are bytes in whatever encoding their maker used; the probe
// hands on only UTF-8, each bad sequence replaced.
TEST(FrontApp, NamesThatAreNotUtf8ArriveReplaced) {
  if (!vesko::testing::init_gtk()) GTEST_SKIP() << "no display";
  auto probe = open_x11_front_app();
  ASSERT_TRUE(probe) << probe.error();

  // A program whose file name is Latin-1, standing behind the window through its pid.
  auto dir = std::filesystem::temp_directory_path() / ("vesko-front-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // In Latin-1 \xe9 is a whole letter; in UTF-8 it opens a longer sequence, which the "-" after it
  // breaks.
  const auto exe = dir / "caf\xe9-sleep";
  std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
  pid_t child = 0;
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Realizing creates the X window without showing it, so its properties can be replaced before it
  // appears.
  gtk_widget_realize(window);
  Display* display = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window));
  ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
  // The literal is split because a hex escape swallows every hex digit after it, and the "d" would
  // become part of the number.
  char name[] =
      "fr\xe9"
      "d",
       klass[] = "Caf\xc3";
  XClassHint hint{name, klass};
  XSetClassHint(display, xid, &hint);
  // Xlib reads 32-bit property values from an array of long, whatever the size of long, so a pid_t
  // can't be passed as it is.
  const unsigned long pid = static_cast<unsigned long>(child);
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XFlush(display);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));

  std::optional<FrontApp> app;
  const bool found = vesko::testing::spin_until([&] {
    app = (*probe)->front_app();
    return app && app->pid == child;
  });
  // Everything is cleared away before the result is checked, so a failed wait leaves no child,
  // window or folder behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  gtk_widget_destroy(window);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(found);
  // Each bad sequence becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(app->wm_instance,
            "fr\xef\xbf\xbd"
            "d");
  EXPECT_EQ(app->wm_class, "Caf\xef\xbf\xbd");
  EXPECT_EQ(app->executable, (dir / "caf\xef\xbf\xbd-sleep").string());
}

}  // namespace
}  // namespace vesko::platform

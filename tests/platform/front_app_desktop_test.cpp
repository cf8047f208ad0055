#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>

#include "platform/front_app.h"
#include "support/gtk_loop.h"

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
  ASSERT_TRUE(vesko::testing::spin_until([&] {
    app = (*probe)->front_app();
    return app && app->wm_instance == "vesko-front-test";
  })) << (app ? app->wm_instance : "nothing in front");
  EXPECT_EQ(app->wm_class, "VeskoFrontTest");
  EXPECT_EQ(app->pid, getpid());
  EXPECT_EQ(app->executable, std::filesystem::read_symlink("/proc/self/exe").string());

  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace vesko::platform

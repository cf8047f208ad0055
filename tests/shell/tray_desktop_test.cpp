// The real tray icon on a desktop that has no tray host (scripts/desktop-session runs none):
// it builds, writes its pictures, changes its menu and reports clicks by item id. And under a
// tray that speaks only the older system-tray protocol, started here, the icon is shown there
// with its menu, and the pages are told.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/gtk_loop.h"
#include "common/temp_dir.h"
#include "shell/tray.h"
#include "tray_fake_target.h"

// Last: Xlib's macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>
#undef None
#undef True
#undef False
#undef Status

namespace vesko::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::vesko::testing::spin_until;

void spin_idle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

using ::vesko::testing::FakeTarget;

class TrayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  void TearDown() override { spin_idle(); }

  // The menu items by label, as the toolkit holds them.
  static std::vector<std::string> menu_labels(GtkMenu* menu) {
    std::vector<std::string> labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
      const char* label = GTK_IS_SEPARATOR_MENU_ITEM(c->data)
                              ? "-"
                              : gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
      labels.emplace_back(label ? label : "");
    }
    g_list_free(children);
    return labels;
  }

  // The tray's menu: the one menu among the toolkit's windows that has an "Open Vesko" item.
  static GtkMenu* find_tray_menu() {
    GtkMenu* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
      if (child && GTK_IS_MENU(child)) {
        for (const auto& label : menu_labels(GTK_MENU(child))) {
          if (label == "Open Vesko") found = GTK_MENU(child);
        }
      }
    }
    g_list_free(tops);
    return found;
  }

  static GtkMenuItem* item_labelled(GtkMenu* menu, std::string_view text) {
    GtkMenuItem* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
      if (GTK_IS_MENU_ITEM(c->data) && !GTK_IS_SEPARATOR_MENU_ITEM(c->data)) {
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
        if (label && label == text) found = GTK_MENU_ITEM(c->data);
      }
    }
    g_list_free(children);
    return found;
  }

  static bool is_tray_png(const fs::path& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
      if (error) g_error_free(error);
      return false;
    }
    const bool ok = gdk_pixbuf_get_width(pixbuf) == 64 && gdk_pixbuf_get_height(pixbuf) == 64 &&
                    gdk_pixbuf_get_has_alpha(pixbuf);
    g_object_unref(pixbuf);
    return ok;
  }

  // A tray of a user signed in as "ada", its pictures in pictures_.
  std::unique_ptr<Tray> build_signed_in_tray() {
    fs::create_directories(root_ / "run");
    target_.settings.username = "ada";
    auto built = Tray::build(target_, emitter_, indicator_view_factory(pictures_),
                             {target_.settings, target_.token});
    if (!built) ADD_FAILURE() << built.error();
    return built ? std::move(built).value() : nullptr;
  }

  testing_support::TempDir root_{"vesko-tray"};
  const fs::path pictures_ = root_ / "run" / "com.korvenal.vesko";
  FakeTarget target_;
  RecordingEmitter emitter_;
};

TEST_F(TrayDesktopTest, BuildsWritesItsPicturesAndFollowsTheProgram) {
  auto built = build_signed_in_tray();
  ASSERT_NE(built, nullptr);
  auto& tray = *built;

  const fs::path idle = pictures_ / "vesko-tray-counsel-idle.png";
  ASSERT_TRUE(fs::exists(idle));
  EXPECT_TRUE(is_tray_png(idle));
  struct stat st {};
  ASSERT_EQ(::stat(pictures_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  GtkMenu* menu = find_tray_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu_labels(menu), (std::vector<std::string>{"Signed in as ada", "Ready (Alt+F9)", "-",
                                                         "Open Vesko", "Take notes", "Settings…",
                                                         "Setup guide…", "-", "Quit Vesko"}));

  // From another thread, as the hotkey worker and the tasks call it.
  std::thread([&] {
    tray.set_tray_status(DictationStatus::recording);
    tray.refresh_tray_update_item(TrayUpdateText{"Update to 1.2.0", true});
  }).join();
  const fs::path busy = pictures_ / "vesko-tray-counsel-busy.png";
  ASSERT_TRUE(spin_until([&] { return fs::exists(busy); }));
  EXPECT_TRUE(is_tray_png(busy));

  target_.pill = {true, false};
  tray.set_tray_tooltip("The service can't be reached.");
  tray.refresh_tray_notes_items();
  tray.refresh_tray_notes_items();
  spin_idle();
  EXPECT_EQ(menu_labels(menu),
            (std::vector<std::string>{"Signed in as ada", "● Taking notes…", "Update to 1.2.0", "-",
                                      "Open Vesko", "Stop taking notes", "Show the recording pill",
                                      "Settings…", "Setup guide…", "-", "Quit Vesko"}));

  // A click reports the item's id; the item taken out and put back still does.
  gtk_menu_item_activate(item_labelled(menu, "Show the recording pill"));
  target_.pill = {true, true};
  tray.refresh_tray_notes_items();
  tray.refresh_tray_update_item(std::nullopt);
  spin_idle();
  EXPECT_EQ(item_labelled(menu, "Show the recording pill"), nullptr);
  EXPECT_EQ(item_labelled(menu, "Update to 1.2.0"), nullptr);
  target_.pill = {true, false};
  tray.refresh_tray_notes_items();
  spin_idle();
  ASSERT_NE(item_labelled(menu, "Show the recording pill"), nullptr);
  gtk_menu_item_activate(item_labelled(menu, "Show the recording pill"));
  gtk_menu_item_activate(item_labelled(menu, "Open Vesko"));
  gtk_menu_item_activate(item_labelled(menu, "Signed in as ada"));
  EXPECT_EQ(target_.calls, (std::vector<std::string>{"force pill", "force pill", "show main"}));
}

TEST_F(TrayDesktopTest, PictureFolderThatCannotBeMadeIsNoFailure) {
  // A file where the folder should be.
  const fs::path blocked = root_ / "blocked";
  std::ofstream(blocked) << "x";
  // One at a time: the desktop knows an icon by its id.
  for (const auto& dir :
       {std::optional<fs::path>(blocked / "pictures"), std::optional<fs::path>()}) {
    auto built = Tray::build(target_, emitter_, indicator_view_factory(dir),
                             {target_.settings, target_.token});
    ASSERT_TRUE(built) << built.error();
    (*built)->set_tray_status(DictationStatus::transcribing);
    spin_idle();
  }
}

// A tray of the older protocol: it owns the _NET_SYSTEM_TRAY_S0 selection and embeds icons'
// windows in its own. Started by the test, ended with it.
class OlderTray {
 public:
  OlderTray() {
    gchar* program = g_find_program_in_path("trayer");
    if (!program) return;
    gchar* argv[] = {program,
                     const_cast<gchar*>("--edge"),
                     const_cast<gchar*>("top"),
                     const_cast<gchar*>("--align"),
                     const_cast<gchar*>("right"),
                     nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                       &error)) {
      ADD_FAILURE() << "trayer: " << error->message;
      g_error_free(error);
      pid_ = 0;
    }
    g_free(program);
  }
  ~OlderTray() { stop(); }
  bool installed() const { return pid_ != 0; }
  void stop() {
    if (!pid_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  static bool up() {
    Display* x = gdk_x11_get_default_xdisplay();
    return XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", 0)) != 0;
  }

 private:
  GPid pid_ = 0;
};

// The icon's own window, which the tray embeds.
GtkWidget* tray_icon_window() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t && !found; t = t->next) {
    if (GTK_IS_PLUG(t->data) && gtk_plug_get_embedded(GTK_PLUG(t->data)))
      found = GTK_WIDGET(t->data);
  }
  g_list_free(tops);
  return found;
}

// A press and release of `button` in the middle of `widget`, through the X server.
void click_through_x(GtkWidget* widget, unsigned button) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation at;
  gtk_widget_get_allocation(widget, &at);
  if (!gtk_widget_get_has_window(widget) || GTK_IS_MENU_ITEM(widget)) {
    x += at.x;
    y += at.y;
  }
  Display* d = gdk_x11_get_default_xdisplay();
  XTestFakeMotionEvent(d, -1, x + at.width / 2, y + at.height / 2, CurrentTime);
  XTestFakeButtonEvent(d, button, 1, CurrentTime);
  XTestFakeButtonEvent(d, button, 0, CurrentTime);
  XFlush(d);
}

bool emitted_shown(RecordingEmitter& emitter, std::string_view payload) {
  bool found = false;
  for (const auto& e : emitter.take())
    found = found || (e.name == "tray-shown" && e.payload == payload);
  return found;
}

TEST_F(TrayDesktopTest, AnOlderSystemTrayShowsTheIconAndItsMenu) {
  OlderTray host;
  if (!host.installed()) GTEST_SKIP() << "trayer isn't installed (scripts/setup installs it)";
  ASSERT_TRUE(spin_until(&OlderTray::up)) << "trayer took no tray selection";
  auto built = build_signed_in_tray();
  ASSERT_NE(built, nullptr);
  auto& tray = *built;

  // No StatusNotifier host answers on this desktop's bus; the older tray takes the icon.
  bool told = false;
  ASSERT_TRUE(
      spin_until([&] { return (told = told || emitted_shown(emitter_, "true")) && tray.shown(); },
                 std::chrono::seconds(20)));
  GtkWidget* icon = tray_icon_window();
  ASSERT_NE(icon, nullptr);
  tray.set_tray_status(DictationStatus::recording);
  ASSERT_TRUE(spin_until([&] {
    gchar* tip = gtk_widget_get_tooltip_text(icon);
    const bool recording = tip && std::string_view(tip) == "Vesko: recording";
    g_free(tip);
    return recording;
  }));

  // The menu opens where the icon is, and its items answer as in the indicator's menu.
  GtkMenu* menu = find_tray_menu();
  ASSERT_NE(menu, nullptr);
  click_through_x(icon, 3);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
  click_through_x(GTK_WIDGET(item_labelled(menu, "Open Vesko")), 1);
  ASSERT_TRUE(spin_until([&] { return !target_.calls.empty(); }));
  EXPECT_EQ(target_.calls, (std::vector<std::string>{"show main"}));

  // A tray that goes away takes the icon with it, and the pages hear so.
  host.stop();
  told = false;
  EXPECT_TRUE(spin_until(
      [&] { return (told = told || emitted_shown(emitter_, "false")) && !tray.shown(); }));
}

}  // namespace
}  // namespace vesko::shell

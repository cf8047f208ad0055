// The real pages in the real engine, driven as a user drives them: keys typed through the X
// server into a window that has the focus, and what the screen shows read back from it. The
// focus and drawing faults of the pages only show here, never in the page tests' browser.
// Needs a display with a window manager and a compositor (scripts/desktop-session).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "common/links.h"
#include "pages_fake_commands.h"
#include "platform/media_engine.h"
#include "platform/webview.h"
#include "platform/window.h"
#include "shell/app_context.h"
#include "shell/pages_engine.h"
#include "webview_driving.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::WebView;

using testing::run_js;
using testing::spin_until;

// Waits until `condition` (JavaScript) holds in the page.
bool page_until(WebView& view, const std::string& condition, int seconds = 20) {
  return spin_until([&] { return run_js(view, "return !!(" + condition + ");") == "true"; },
                    seconds);
}

// Keys as the X server delivers them to the window with the focus.
void keys(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The events reach the page through the main loop.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

// A click of the pointer, through the X server, in the middle of the element `selector`.
void click(WebView& view, const std::string& selector) {
  const std::string at = run_js(view, "const r = document.querySelector('" + selector +
                                          "').getBoundingClientRect();"
                                          "return [Math.round(r.left + r.width / 2),"
                                          " Math.round(r.top + r.height / 2)];");
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(at.c_str(), "[%d,%d]", &x, &y), 2) << selector << ": " << at;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(view.widget()), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(view.widget(), &a);
  const int to_x = ox + a.x + x, to_y = oy + a.y + y;
  // "mousemove --sync" to where the pointer already is waits for a motion that never comes, for
  // about 15 s: a second click on the same spot would then come long after an armed control
  // had disarmed.
  int at_x = -1, at_y = -1;
  if (FILE* where = popen("xdotool getmouselocation", "r")) {
    if (std::fscanf(where, "x:%d y:%d", &at_x, &at_y) != 2) at_x = at_y = -1;
    pclose(where);
  }
  if (at_x == to_x && at_y == to_y)
    keys("click 1");
  else
    keys("mousemove --sync " + std::to_string(to_x) + " " + std::to_string(to_y) + " click 1");
}

// The account as the program sends it; `over` is laid on top ("signed_in":false,...).
std::string state_view(const std::string& over) {
  std::string s =
      R"({"username":"dana","server_url":"https://vesko.example","hotkey":"Ctrl+Super+Space",)"
      R"("notes_hotkey":"Ctrl+Alt+N","bookmark_hotkey":"","beeps":true,"live_captions":false,)"
      R"("keep_recordings":false,"vocabulary":"","cleanup":true,"accurate":false,"language":"en",)"
      R"("autostart":false,"status":"idle","last_error":null,"version":"0.9.0","os":"linux",)"
      R"("wayland":false,"hotkey_by_desktop":false,"hold_to_talk":true,)"
      R"("permissions":{"microphone":"granted","paste":"granted","screen_recording":"granted"},)"
      R"("history":true,"mcp_enabled":false,"show_notes_pill":true,"pill_remembered":true,)"
      R"("theme":"counsel","appearance":"light",)";
  return s + over + "}";
}

// A library of one note, "Budget review", whose summary and to-dos are `summary_and_todos`
// ("summary":...,"todos":[...]).
void answer_budget_review(testing::FakeCommands& commands, const std::string& summary_and_todos) {
  commands.answer("library_list", true,
                  R"([{"id":1,"created_ms":1766100000000,"title":"Budget review",)"
                  R"("seconds":1500,"speakers":["Ana","Ben"],"snippet":"Travel gets cut",)"
                  R"("tags":[],"has_audio":false,"state":"done","imported":null}])");
  commands.answer(
      "library_get", true,
      R"({"id":1,"created_ms":1766100000000,"title":"Budget review","seconds":1500,)"
      R"("segments":[{"speaker":"Ana","start":0,"end":40,"text":"Let's start with the budget."},)"
      R"({"speaker":"Ben","start":40,"end":70,"text":"It is ten percent over."}],)"
      R"("my_notes":"","tags":[],"audio_path":null,"transcript_path":null,"error":null,)" +
          summary_and_todos +
          R"(,"summary_pending":false,"bookmarks":[],"state":"done","imported":null,"voices":[]})");
}

// Where the screen shows the pixel (x, y) of the root window.
struct Shot {
  GdkPixbuf* pixbuf = nullptr;
  ~Shot() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  int luma(int x, int y) const {
    const int n = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * n;
    return (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100;
  }
};

// Lets the compositor put the last frames on the screen.
void settle() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void screenshot(Shot& shot, const std::string& name) {
  settle();
  GdkWindow* root = gdk_get_default_root_window();
  shot.pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                           gdk_window_get_height(root));
  ASSERT_NE(shot.pixbuf, nullptr);
  // Kept for a person to look at where the run names a folder for them.
  if (const char* dir = std::getenv("VESKO_SCREENSHOTS"))
    gdk_pixbuf_save(shot.pixbuf, (fs::path(dir) / (name + ".png")).c_str(), "png", nullptr,
                    nullptr);
}

class PagesEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One home for the whole run, however often the tests repeat: the media engine keeps its
    // plugin list in the cache folder the process found first.
    if (!home_) {
      home_ = new fs::path(testing::private_home("vesko-engine"));
      // The engine's last processes may still be writing into it as the run ends.
      std::atexit([] {
        std::error_code ec;
        for (int i = 0; i < 20 && fs::exists(*home_, ec); ++i) {
          fs::remove_all(*home_, ec);
          if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    // As the program does first.
    platform::prepare_media_engine(std::string(VESKO_BINARY) + "-window");
    ASSERT_TRUE(platform::init_toolkit(nullptr, nullptr));
    auto built = shell::build_app_context();
    ASSERT_TRUE(built.ok()) << built.error();
    context_ = new shell::AppContext(std::move(*built));
    auto options = shell::web_engine_options(*context_, *commands_);
    ASSERT_TRUE(options.ok()) << options.error();
    engine_ = new platform::WebEngine(std::move(*options), *links_);

    testing::answer_main_window_start(*commands_);
  }

  static void TearDownTestSuite() { delete engine_; }

  // A window of the program's own kind showing `page`, with the keyboard focus when `focus`.
  WebView& open(platform::WindowOptions options, const std::string& page, bool transparent,
                bool focus) {
    auto window = platform::GtkAppWindow::create(options);
    EXPECT_TRUE(window.ok());
    auto view = engine_->create_view(options.label, page, transparent);
    (*window)->set_content(view->widget());
    if (focus) {
      (*window)->focus();
      GtkWindow* native = (*window)->native();
      EXPECT_TRUE(spin_until([&] { return gtk_window_is_active(native); }));
      gtk_widget_grab_focus(view->widget());
    } else {
      (*window)->show_no_activate();
    }
    EXPECT_TRUE(spin_until([&] {
      return webkit_web_view_get_uri(view->native()) && !webkit_web_view_is_loading(view->native());
    }));
    // What the page's modules export is read by the tests as the Chromium page tests read it.
    std::ifstream expose(VESKO_EXPOSE_SCRIPT);
    const std::string script((std::istreambuf_iterator<char>(expose)), {});
    EXPECT_FALSE(script.empty());
    run_js(*view, "await " + script + "; return null;");
    windows_.push_back(std::move(*window));
    views_.push_back(std::move(view));
    return *views_.back();
  }

  // A plain window filling part of the screen in one colour: the application behind.
  void backdrop(int x, int y, int width, int height, const char* colour) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(w), width, height);
    gtk_window_move(GTK_WINDOW(w), x, y);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background: ") + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_show_all(w);
    spin_until([&] { return gtk_widget_get_mapped(w); });
    backdrops_.push_back(w);
  }

  void TearDown() override {
    views_.clear();
    windows_.clear();
    for (GtkWidget* w : backdrops_) gtk_widget_destroy(w);
    backdrops_.clear();
  }

  static inline fs::path* home_ = nullptr;
  static inline shell::AppContext* context_ = nullptr;
  static inline testing::FakeCommands* commands_ = new testing::FakeCommands;
  static inline testing_support::NotedLinks* links_ = new testing_support::NotedLinks;
  static inline platform::WebEngine* engine_ = nullptr;
  std::vector<std::unique_ptr<platform::GtkAppWindow>> windows_;
  std::vector<std::unique_ptr<WebView>> views_;
  std::vector<GtkWidget*> backdrops_;
};

// Signed in with the keyboard alone, the guide's next step must be reachable with Tab: WebKit
// keeps the focus on the sign-in form it hid, and a Tab from there leaves the page.
TEST_F(PagesEngine, KeyboardSignInLeavesTheFocusOnTheGuidesHotkey) {
  for (const std::string theme :
       {"counsel\",\"appearance\":\"light", "pop\",\"appearance\":\"dark"}) {
    const std::string guide =
        state_view("\"signed_in\":true,\"setup_done\":false,\"theme\":\"" + theme + "\"");
    commands_->answer(
        "get_state", true,
        state_view("\"signed_in\":false,\"setup_done\":false,\"theme\":\"" + theme + "\""));
    commands_->answer("get_appearance", true, "{\"theme\":\"" + theme + "\"}");
    commands_->answer("login", true, guide);
    commands_->answer("save_settings", true, guide);

    WebView& view = open(platform::main_window_options(), "/index.html", false, true);
    ASSERT_TRUE(page_until(view, "state && document.activeElement.id === 'username'"));
    keys("type --delay 20 dana");
    keys("key Tab");
    keys("type --delay 20 hunter2");
    keys("key Return");
    ASSERT_TRUE(page_until(view, "state.signed_in && !$('wizard-hotkey').closest('[hidden]')"));
    ASSERT_TRUE(page_until(view, "document.activeElement.id === 'wizard-hotkey'", 5))
        << run_js(view, "return document.activeElement.id;");
    keys("key Tab");
    EXPECT_TRUE(page_until(view, "document.activeElement.closest('.wizard-nav')", 5))
        << run_js(view, "return document.activeElement.outerHTML;");
    keys("key shift+Tab");
    keys("key Return");
    EXPECT_TRUE(page_until(view, "capture && capture.box.id === 'wizard-hotkey'", 5));
    keys("key Escape");
    EXPECT_TRUE(page_until(view, "!capture"));
    // The guide as the user sees it, for the person who reviews the drawing.
    Shot shot;
    screenshot(shot, "guide-" + theme.substr(0, theme.find('"')));
    TearDown();
  }
}

// The captions card floats on the window behind it with a soft shadow, whole inside its
// window, in a light and a dark theme, once its entry transition is over.
TEST_F(PagesEngine, CaptionsCardDrawsASoftShadowInsideItsWindow) {
  for (const std::string theme :
       {"counsel\",\"appearance\":\"light", "pop\",\"appearance\":\"dark"}) {
    commands_->answer("get_appearance", true, "{\"theme\":\"" + theme + "\"}");
    backdrop(0, 0, 900, 400, "#ffffff");
    platform::WindowOptions options = platform::overlay_window_options();
    auto& overlay = open(options, "/overlay.html", true, false);
    windows_.back()->move(100, 60);
    ASSERT_TRUE(page_until(overlay, "document.documentElement.dataset.theme"));
    engine_->emit_to("overlay", "overlay",
                     R"({"state":"recording","committed":"Send the budget to Ana before Friday",)"
                     R"("tentative":"please"})");
    ASSERT_TRUE(page_until(overlay,
                           "(() => { const c = document.getElementById('card');"
                           " return getComputedStyle(c).opacity === '1' &&"
                           " !c.getAnimations().length; })()"));
    const std::string rect = run_js(overlay,
                                    "const r = document.getElementById('card')"
                                    ".getBoundingClientRect();"
                                    "return [r.left, r.top, r.right, r.bottom, innerHeight]"
                                    ".map(Math.round).join(' ');");
    int left = 0, top = 0, right = 0, bottom = 0, height = 0;
    ASSERT_EQ(
        std::sscanf(rect.c_str(), "\"%d %d %d %d %d\"", &left, &top, &right, &bottom, &height), 5)
        << rect;
    const auto [wx, wy] = windows_.back()->position();
    Shot shot;
    screenshot(shot, "captions-" + theme.substr(0, theme.find('"')));
    const int cx = wx + (left + right) / 2;
    // Just past the card's edges the shadow is a light shade over the white behind it, not a
    // dark block.
    EXPECT_GT(shot.luma(cx, wy + bottom + 3), 150) << theme;
    EXPECT_GT(shot.luma(wx + right + 3, wy + (top + bottom) / 2), 150) << theme;
    // And it has faded out before the window's bottom edge cuts it.
    EXPECT_GT(shot.luma(cx, wy + height - 2), 245) << theme;
    TearDown();
  }
}

// A failure over an open note: the banner takes a line of its own above the page, so the
// search bar and the toolbar stay where they can be clicked, and its close button takes it
// away.
TEST_F(PagesEngine, ErrorBannerOverANoteLeavesTheControlsFree) {
  for (const std::string theme :
       {"counsel\",\"appearance\":\"light", "ink\",\"appearance\":\"dark"}) {
    commands_->answer(
        "get_state", true,
        state_view("\"signed_in\":true,\"setup_done\":true,\"theme\":\"" + theme + "\""));
    commands_->answer("get_appearance", true, "{\"theme\":\"" + theme + "\"}");
    answer_budget_review(*commands_, R"("summary":null,"todos":[])");
    commands_->answer("copy_text", false, "\"The clipboard is busy.\"");

    WebView& view = open(platform::main_window_options(), "/index.html", false, true);
    ASSERT_TRUE(page_until(view, "ui.ready && ui.note && $('title')"));
    run_js(view, "return invoke('copy_text', { text: 'x' }).catch((e) => showError(String(e)));");
    ASSERT_TRUE(page_until(view, "!$('error').hidden"));
    const std::string laid = run_js(view,
                                    "const b = $('error').getBoundingClientRect();"
                                    "const s = $('strip').getBoundingClientRect();"
                                    "const t = $('toolbar').getBoundingClientRect();"
                                    "return b.bottom <= s.top && b.bottom <= t.top;");
    EXPECT_EQ(laid, "true") << theme;
    Shot shot;
    screenshot(shot, "banner-" + theme.substr(0, theme.find('"')));
    run_js(view, "$('error-close').click(); return 1;");
    EXPECT_TRUE(page_until(view, "$('error').hidden"));
    TearDown();
  }
}

// A window of a small screen's size: the Take notes button sat over the note's lower controls,
// the to-do Add button and then the summary's style menu, and a click meant for the menu
// started a recording.
TEST_F(PagesEngine, NothingOfTheNoteSitsUnderTheTakeNotesButton) {
  commands_->answer("get_state", true, state_view("\"signed_in\":true,\"setup_done\":true"));
  commands_->answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  answer_budget_review(
      *commands_,
      R"("summary":{"summary":"We agreed on the budget.","key_points":["Travel is cut"],)"
      R"("suggested_tags":[],"sections":[],"actions_heading":"","style":"general"},)"
      R"("todos":[{"key":"t1","task":"Call the supplier","source":"ai","done":false,"due":null}])");
  std::ifstream file(VESKO_COVERED_SCRIPT);
  const std::string covered((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(covered.empty());

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  gtk_window_resize(windows_.back()->native(), 1366, 740);
  ASSERT_TRUE(
      page_until(view, "innerWidth === 1366 && ui.ready && $('style-btn') && $('todo-add')"));
  EXPECT_EQ(run_js(view, "return (" + covered + ")('.detail');"), "[]");
  run_js(view, "$('style-btn').click(); return 1;");
  ASSERT_TRUE(page_until(view, "!$('style-pop').hidden"));
  EXPECT_EQ(run_js(view, "return (" + covered + ")('#style-pop');"), "[]");
  Shot shot;
  screenshot(shot, "take-notes-button");
}

// The media engine's list of its plugins, in the cache folder of this process's profile.
bool media_plugins_listed() {
  std::error_code ec;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  for (const auto& e : fs::directory_iterator(fs::path(cache) / "gstreamer-1.0", ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("registry.") && name.ends_with(".bin")) return true;
  }
  return false;
}

// Play in one note after another: each starts playing as soon as it is asked to, and its
// time moves on. The profile is new, as on a first run: the media engine lists its plugins
// while the program starts, not when a page first makes a player, which froze the page and
// held the first recording back for as long as the scan of every plugin took.
TEST_F(PagesEngine, RecordingsPlayThroughTheAssetServer) {
  ASSERT_TRUE(spin_until(media_plugins_listed, 60)) << "no page has asked for a player yet";
  const fs::path notes = shell::notes_folder();
  fs::create_directories(notes);
  std::string rows = "[";
  std::map<int, std::string> got;
  for (int id = 1; id <= 3; ++id) {
    const fs::path file = notes / ("meeting " + std::to_string(id) + ".wav");
    std::ofstream(file, std::ios::binary) << testing::tone_wav(90);
    if (id > 1) rows += ",";
    rows += R"({"id":)" + std::to_string(id) + R"(,"created_ms":)" +
            std::to_string(1766100000000 - id * 3600000) + R"(,"title":"Meeting )" +
            std::to_string(id) +
            R"(","seconds":90,"speakers":["Ana"],"snippet":"","tags":[],"has_audio":true,)"
            R"("state":"done","imported":null})";
    got[id] = R"({"id":)" + std::to_string(id) + R"(,"created_ms":)" +
              std::to_string(1766100000000 - id * 3600000) + R"(,"title":"Meeting )" +
              std::to_string(id) +
              R"(","seconds":90,"segments":[{"speaker":"Ana","start":0,"end":90,"text":"Hello."}],)"
              R"("my_notes":"","tags":[],"audio_path":")" +
              file.string() +
              R"(","transcript_path":null,"error":null,"summary":null,"summary_pending":false,)"
              R"("todos":[],"bookmarks":[],"state":"done","imported":null,"voices":[]})";
  }
  rows += "]";
  commands_->answer("get_state", true, state_view("\"signed_in\":true,\"setup_done\":true"));
  commands_->answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  commands_->answer("library_list", true, rows);
  commands_->add("library_get", [got](const auto& call, platform::CommandReply& reply) {
    const int id = call.args.find("\"id\":1") != std::string::npos   ? 1
                   : call.args.find("\"id\":2") != std::string::npos ? 2
                                                                     : 3;
    reply(true, got.at(id));
  });
  commands_->answer("note_audio_url", true, "null");

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  for (int id = 1; id <= 3; ++id) {
    const std::string n = std::to_string(id);
    if (id > 1) run_js(view, "select({ kind: 'note', id: " + n + " }); return 1;");
    ASSERT_TRUE(page_until(
        view, "ui.note && ui.note.id === " + n + " && audio.id === " + n + " && audio.el.src"));
    // Left open a while before the user plays, as a note is.
    spin_until([] { return false; }, 1);
    run_js(view, "$('play').click(); return 1;");
    EXPECT_TRUE(page_until(view, "audio.el.currentTime > 0.3"))
        << "note " << n << ": "
        << run_js(view,
                  "const e = audio.el; return { ready: e.readyState, network: e.networkState,"
                  " paused: e.paused, error: e.error && e.error.message };");
    EXPECT_EQ(run_js(view, "return [audio.failed, $('error').hidden];"), "[false,true]")
        << run_js(view, "return $('error').textContent;");
    run_js(view, "$('play').click(); return 1;");
  }
}

// Seen in use: right after a note's recording had played to its end, "Click again to delete
// the note" did nothing, however often it was clicked: tearing the player down held the page
// until the sound server answered, and the delete waited behind it. The player here tells the
// program when it is paused and unloaded, through the page interface as the delete goes, so
// the log shows which went first.
TEST_F(PagesEngine, ANoteWhoseRecordingPlayedToItsEndIsDeletedByItsMenu) {
  const fs::path notes = shell::notes_folder();
  fs::create_directories(notes);
  const fs::path file = notes / "short.wav";
  std::ofstream(file, std::ios::binary) << testing::tone_wav(1);
  commands_->answer("get_state", true, state_view("\"signed_in\":true,\"setup_done\":true"));
  commands_->answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  commands_->answer("library_list", true,
                    R"([{"id":1,"created_ms":1766100000000,"title":"Short",)"
                    R"("seconds":1,"speakers":["Ana"],"snippet":"","tags":[],"has_audio":true,)"
                    R"("state":"done","imported":null}])");
  commands_->answer(
      "library_get", true,
      R"({"id":1,"created_ms":1766100000000,"title":"Short","seconds":1,)"
      R"("segments":[{"speaker":"Ana","start":0,"end":1,"text":"Hello."}],)"
      R"("my_notes":"","tags":[],"audio_path":")" +
          file.string() +
          R"(","transcript_path":null,"error":null,"summary":null,"summary_pending":false,)"
          R"("todos":[],"bookmarks":[],"state":"done","imported":null,"voices":[]})");
  commands_->answer("note_audio_url", true, "null");
  commands_->answer("library_delete", true,
                    R"({"count":1,"ids":[1],"recordings":1,"files_left":0})");
  commands_->answer("player_pause", true, "null");
  commands_->answer("player_load", true, "null");

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  ASSERT_TRUE(page_until(view, "ui.note && audio.id === 1 && audio.el.src"));
  click(view, "#play");
  ASSERT_TRUE(page_until(view, "audio.el.ended"));
  run_js(
      view,
      "const el = audio.el; for (const name of ['pause', 'load']) { const own = el[name].bind(el);"
      " el[name] = () => { window.__VESKO__.core.invoke('player_' + name, {}); return own(); }; }"
      " return 1;");
  auto deletes = [&] {
    int n = 0;
    for (const auto& c : commands_->calls()) n += c.command == "library_delete";
    return n;
  };
  click(view, "#tb-delete");
  ASSERT_TRUE(page_until(view, "!$('del-pop').hidden"));
  click(view, "[data-del=item]");
  ASSERT_TRUE(page_until(view,
                         "document.querySelector('[data-del=item] b').textContent === 'Click again "
                         "to delete the note'"));
  click(view, "[data-del=item]");
  ASSERT_TRUE(spin_until([&] { return deletes() == 1; }, 10))
      << run_js(view, "return [ui.selected, $('del-pop').hidden, $('error').textContent];");
  auto order = [&] {
    std::vector<std::string> seen;
    for (const auto& c : commands_->calls())
      if (c.command == "library_delete" || c.command.starts_with("player_"))
        seen.push_back(c.command);
    return seen;
  };
  ASSERT_TRUE(spin_until([&] { return order().size() == 3; }, 10)) << order().size();
  EXPECT_EQ(order(), (std::vector<std::string>{"library_delete", "player_pause", "player_load"}));
}

// Signed in, with one note, "Budget review", whose title and first speaker come from the
// service with a right-to-left override in front, and which has a recording in the notes folder.
void answer_note_with_override(testing::FakeCommands& commands) {
  const fs::path recording = fs::path(shell::notes_folder()) / "budget.wav";
  fs::create_directories(recording.parent_path());
  std::ofstream(recording, std::ios::binary) << testing::tone_wav(1);
  commands.answer("get_state", true, state_view("\"signed_in\":true,\"setup_done\":true"));
  commands.answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  const std::string rlo = "\u202e";
  commands.answer("library_list", true,
                  R"([{"id":1,"created_ms":1766100000000,"title":")" + rlo +
                      R"(Budget review","seconds":70,"speakers":[")" + rlo +
                      R"(Ana","Ben"],"snippet":"","tags":[],"has_audio":true,"state":"done",)"
                      R"("imported":null}])");
  commands.answer("library_get", true,
                  R"({"id":1,"created_ms":1766100000000,"title":")" + rlo +
                      R"(Budget review","seconds":70,"segments":[{"speaker":")" + rlo +
                      R"(Ana","start":0,"end":40,"text":"Let's start."},)"
                      R"({"speaker":"Ben","start":40,"end":70,"text":"Over budget."}],)"
                      R"("my_notes":"","tags":[],"audio_path":")" +
                      recording.string() +
                      R"(","transcript_path":null,"error":null,"summary":null,)"
                      R"("summary_pending":false,"todos":[],"bookmarks":[],"state":"done",)"
                      R"("imported":null,"voices":[]})");
  commands.answer("note_audio_url", true, "null");
  commands.answer("library_delete", true, R"({"count":1,"ids":[1],"recordings":1,"files_left":0})");
}

int calls_of(const testing::FakeCommands& commands, const std::string& name) {
  int n = 0;
  for (const auto& c : commands.calls()) n += c.command == name;
  return n;
}

// Names and titles from the service hold a bidirectional control that would reverse the rest
// of their line: in this engine too each sits in an isolate, or alone in a block of its own.
TEST_F(PagesEngine, NamesAndTitlesFromTheServiceAreIsolated) {
  answer_note_with_override(*commands_);

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  ASSERT_TRUE(page_until(view, "ui.note && document.querySelector('.chip')"));
  const std::string loose =
      "const out = [];"
      "const walk = document.createTreeWalker($('app'), NodeFilter.SHOW_TEXT);"
      "for (let t = walk.nextNode(); t; t = walk.nextNode()) {"
      "  if (!t.data.includes('\\u202e')) continue;"
      "  const el = t.parentElement;"
      "  const isolated = /isolate|plaintext/.test(getComputedStyle(el).unicodeBidi);"
      "  const alone = el.textContent === t.data && getComputedStyle(el).display !== 'inline';"
      "  if (!isolated && !alone) out.push(el.tagName + '.' + el.className);"
      "}"
      "return out.join(' ');";
  EXPECT_EQ(run_js(view, loose), "\"\"");
  click(view, "[data-tab=transcript]");
  ASSERT_TRUE(page_until(view, "document.querySelector('.turn .who')"));
  EXPECT_EQ(run_js(view, loose), "\"\"");
}

// The keys as the X server delivers them: on a note with a recording the first Del arms the
// toolbar's delete and the second deletes the note.
TEST_F(PagesEngine, TwoDelPressesDeleteANoteWithARecording) {
  answer_note_with_override(*commands_);

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  ASSERT_TRUE(page_until(view, "ui.note && audio.id === 1 && audio.el.src"));
  const int before = calls_of(*commands_, "library_delete");
  keys("key Delete");
  ASSERT_TRUE(page_until(view, "$('tb-delete').classList.contains('armed')", 5))
      << run_js(view, "return document.activeElement.outerHTML.slice(0, 80);");
  EXPECT_EQ(calls_of(*commands_, "library_delete"), before);
  keys("key Delete");
  EXPECT_TRUE(spin_until([&] { return calls_of(*commands_, "library_delete") == before + 1; }, 10))
      << run_js(view, "return [$('tb-delete').className, $('error').textContent];");
  EXPECT_TRUE(page_until(view, "document.querySelector('.toast') && ui.note", 10));
}

// A library that can't be read says so where the list would be, not "No notes yet", and the
// list comes back by itself once it reads again.
TEST_F(PagesEngine, AListThatCantBeReadSaysWhyAndComesBack) {
  const std::string why =
      "Couldn't read your notes: the disk is full. They are kept on disk; free some disk space "
      "and the list comes back by itself.";
  commands_->answer("get_state", true, state_view("\"signed_in\":true,\"setup_done\":true"));
  commands_->answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  commands_->answer("library_list", false, "\"" + why + "\"");

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  ASSERT_TRUE(page_until(
      view, "ui.ready && !$('error').hidden && !document.querySelector('#items .skeleton')"));
  EXPECT_EQ(run_js(view, "return [$('items').textContent, $('error-text').textContent];"),
            "[\"" + why + "\",\"" + why + "\"]");
  EXPECT_EQ(run_js(view, "return $('doc').querySelector('h2').textContent;"),
            "\"Your notes can't be read just now\"");

  commands_->answer("library_list", true,
                    R"([{"id":1,"created_ms":1766100000000,"title":"Kept","seconds":1,)"
                    R"("speakers":[],"snippet":"","tags":[],"has_audio":false,)"
                    R"("state":"done","imported":null}])");
  EXPECT_TRUE(page_until(
      view, "document.querySelectorAll('#items .item').length === 1 && $('error').hidden"))
      << run_js(view, "return $('items').textContent;");
}

// The tags and the to-dos' count that can't be read say so, the tags where they are drawn and
// the count in the banner, and come back by themselves with the list's next round of reads.
TEST_F(PagesEngine, TagsAndToDosThatCantBeReadSayWhyAndComeBack) {
  const auto full = [](const std::string& what) {
    return "Couldn't read " + what +
           ": the disk is full. They are kept on disk; free some disk space and they come back "
           "by themselves.";
  };
  testing::answer_main_window_start(*commands_);
  commands_->answer("get_state", true, state_view("\"signed_in\":true,\"setup_done\":true"));
  commands_->answer("get_appearance", true, R"({"theme":"counsel","appearance":"light"})");
  commands_->answer("library_tags", false, "\"" + full("your tags") + "\"");
  commands_->answer("todo_open_count", false, "\"" + full("your to-dos") + "\"");

  WebView& view = open(platform::main_window_options(), "/index.html", false, true);
  ASSERT_TRUE(page_until(view,
                         "ui.ready && $('side-tags').querySelector('.read-failed') && "
                         "!$('error').hidden"));
  EXPECT_EQ(run_js(view,
                   "return [$('tags-group').hidden, $('side-tags').textContent, "
                   "$('error-text').textContent];"),
            "[false,\"" + full("your tags") + "\",\"" + full("your to-dos") + "\"]");

  commands_->answer("library_tags", true, R"(["budget"])");
  commands_->answer("todo_open_count", true, "2");
  EXPECT_TRUE(page_until(view,
                         "$('count-todos').textContent === '2' && $('error').hidden && "
                         "$('side-tags').textContent === 'budget'"))
      << run_js(view, "return [$('side-tags').textContent, $('error-text').textContent];");
  testing::answer_main_window_start(*commands_);
}

// The windows carry the application's mark, not the toolkit's generic one.
TEST_F(PagesEngine, WindowsCarryTheApplicationIcon) {
  shell::set_window_icon(shell::PageTable::embedded());
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr);
  auto* icon = static_cast<GdkPixbuf*>(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  g_list_free(icons);
}

}  // namespace
}  // namespace vesko

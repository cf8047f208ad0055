// The program itself, started at login for a signed-in user: its dictation hotkey, held while a
// tone plays into the virtual microphone, ends with the stand-in's text typed into the window
// in front and a row in history.db. Runs inside scripts/desktop-session (display, sound server,
// secret service).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/folders.h"
#include "common/accessible.h"
#include "common/temp_dir.h"
#include "desktop_support.h"
#include "platform/credentials.h"
#include "platform/front_app.h"
#include "standin.h"
#include "store/entries.h"

// The key names; the shape of a window's input.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

extern char** environ;

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccessibilityBus;
using testing::button_on_screen;
using testing::Keyboard;
using testing::microphone_open;
using testing::play_tone_into_microphone;
using testing::ScreenRect;
using testing::spin_until;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The WM_CLASS class of the window in front; empty when none can be told.
std::string front_class() {
  static auto probe = platform::open_x11_front_app();
  if (!probe) return "";
  auto app = (*probe)->front_app();
  return app ? app->wm_class : "";
}

std::string clipboard_now() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Whether a window named `name` is shown (mapped) on the screen.
bool window_shown(const std::string& name) {
  gchar* out = nullptr;
  const char* argv[] = {"xdotool", "search", "--onlyvisible", "--name", name.c_str(), nullptr};
  gboolean ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  const bool found = ran && out && *out;
  g_free(out);
  return found;
}

// The id of the shown window named exactly `name`; 0 when there is none.
unsigned long window_id(const std::string& name) {
  gchar* out = nullptr;
  const std::string pattern = "^" + name + "$";
  const char* find[] = {"xdotool", "search", "--onlyvisible", "--name", pattern.c_str(), nullptr};
  unsigned long id = 0;
  if (g_spawn_sync(nullptr, const_cast<char**>(find), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                   nullptr, &out, nullptr, nullptr, nullptr) &&
      out && *out)
    id = std::strtoul(out, nullptr, 10);
  g_free(out);
  return id;
}

// The parts of the shown window named `name` that take clicks (its input shape), on the screen,
// as the X server holds them.
std::vector<ScreenRect> clickable_parts(const std::string& name) {
  std::vector<ScreenRect> parts;
  const unsigned long id = window_id(name);
  if (id == 0) return parts;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return parts;
  int left = 0, top = 0;
  Window child = 0;
  if (XTranslateCoordinates(x, id, DefaultRootWindow(x), 0, 0, &left, &top, &child)) {
    int count = 0, ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles(x, id, ShapeInput, &count, &ordering)) {
      for (int i = 0; i < count; ++i)
        parts.push_back({left + rects[i].x, top + rects[i].y, rects[i].width, rects[i].height});
      XFree(rects);
    }
  }
  XCloseDisplay(x);
  return parts;
}

// Whether two boxes are the same to a pixel on each edge.
bool same_box(const ScreenRect& a, const ScreenRect& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 &&
         std::abs(a.x + a.width - b.x - b.width) <= 1 &&
         std::abs(a.y + a.height - b.y - b.height) <= 1;
}

// Runs xdotool with `args`; whether it did what they say.
bool xdotool(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) &&
         status == 0;
}

// Moves the pointer to the middle of a box on the screen.
bool point_at(const ScreenRect& box) {
  return xdotool(
      {"mousemove", std::to_string(box.x + box.width / 2), std::to_string(box.y + box.height / 2)});
}

// Clicks in the middle of a box on the screen.
bool click_in(const ScreenRect& box) {
  return xdotool({"mousemove", std::to_string(box.x + box.width / 2),
                  std::to_string(box.y + box.height / 2), "click", "1"});
}

// Where the program shows its button labelled `label` in its window titled `window`, once two
// looks agree; none when it doesn't show within `limit`.
std::optional<ScreenRect> shown_button(std::string_view window, std::string_view label,
                                       std::chrono::seconds limit = 20s) {
  std::optional<ScreenRect> last;
  std::optional<ScreenRect> found;
  spin_until(
      [&] {
        auto now = button_on_screen("vesko", window, label);
        if (now && last && same_box(*now, *last)) found = now;
        last = now;
        return found.has_value();
      },
      limit);
  return found;
}

// A terminal running `cat` into `file`, raw, so what its shell would read lands there byte for
// byte; ended with the test. Skips the test when the terminal isn't installed.
class Terminal : public testing::Spawned {
 public:
  Terminal(std::vector<std::string> argv, const fs::path& file)
      : Spawned(with_cat(std::move(argv), file)) {}

 private:
  static std::vector<std::string> with_cat(std::vector<std::string> argv, const fs::path& file) {
    const std::string command = "stty raw -echo; exec cat > '" + file.string() + "'";
    for (const char* part : {"sh", "-c"}) argv.emplace_back(part);
    argv.push_back(command);
    return argv;
  }
};

// A window of the test's own with one text entry, brought to the front.
struct Field {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  explicit Field(const char* title) {
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
  }
  ~Field() { gtk_widget_destroy(window); }
  bool bring_to_front() {
    gtk_window_present(GTK_WINDOW(window));
    if (!spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); })) return false;
    gtk_widget_grab_focus(entry);
    return true;
  }
  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
};

// The program, with its folders moved into the test's own; ended when the test ends. Started
// `shown`, it opens its window and writes the page's console lines to `console`.
class Program {
 public:
  // Whether the program shows its windows to an accessibility bus, as on a usual desktop.
  enum class Reach { plain, accessible };

  explicit Program(const fs::path& root, std::optional<fs::path> console = std::nullopt,
                   Reach reach = Reach::plain) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["XDG_STATE_HOME"] = (root / "state").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["XDG_DATA_HOME"] = (root / "data").string();
    env["XDG_CACHE_HOME"] = (root / "cache").string();
    env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    env["NO_COLOR"] = "1";
    if (console) env["VESKO_PAGE_CONSOLE"] = "1";
    if (reach == Reach::accessible) env.erase("NO_AT_BRIDGE");
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(VESKO_BINARY)};
    if (!console) argv.push_back(const_cast<char*>("--autostart"));
    argv.push_back(nullptr);
    const int err_fd = console ? ::open(console->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
    GError* error = nullptr;
    started_ = g_spawn_async_with_fds(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD,
                                      nullptr, nullptr, &pid_, -1, -1, err_fd, &error);
    if (err_fd >= 0) ::close(err_fd);
    if (error) g_error_free(error);
  }
  ~Program() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool started() const { return started_; }
  bool running() const { return started_ && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  GPid pid_ = 0;
  bool started_ = false;
};

// The program running for a signed-in user whose dictations the stand-in turns into
// "Typed by the program.".
class AppDictationDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_set_prgname("vesko-app-dictation-test");
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(keyboard);
    keyring = platform::make_secret_service_store();
    if (!keyring->write(kAppIdentifier, user, "token-of-the-test"))
      GTEST_SKIP() << "needs a secret service";
    signed_in = true;

    standin.on("POST", "/v1/transcribe",
               standin::Reply::json(200, R"({"transcript":"Typed by the program."})"));
    const fs::path config = root / "config" / "com.korvenal.vesko";
    fs::create_directories(config);
    fs::create_directories(root / "runtime");
    chmod((root / "runtime").c_str(), 0700);
    std::ofstream(config / "settings.json")
        << R"({"username":")" << user << R"(","setup_done":true,"server_url":")" << standin.url()
        << R"(","hotkey":"Ctrl+F10","live_captions":)" << (live_captions() ? "true" : "false")
        << R"(,"history":true,"keep_recordings":)" << (keep_recordings() ? "true" : "false")
        << R"(,"paste_delay_ms":0})";

    // The program shows its windows to an accessibility bus, as on most desktops, so the tests
    // find its buttons where it drew them. One for the whole run: the test's own end of the
    // bus connects once.
    static AccessibilityBus a11y;
    ASSERT_TRUE(a11y.started()) << "at-spi-bus-launcher: " << a11y.why();
    program.emplace(root.path(), std::nullopt, Program::Reach::accessible);
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(
        spin_until([&] { return slurp(log()).find("ready on linux") != std::string::npos; }, 20s))
        << slurp(log());
  }
  void TearDown() override {
    program.reset();
    if (signed_in) (void)keyring->remove(kAppIdentifier, user);
  }

  virtual bool live_captions() const { return false; }
  virtual bool keep_recordings() const { return false; }

  fs::path log() const { return root / "state" / "com.korvenal.vesko" / "vesko.log"; }
  fs::path recordings() const { return root / "data" / "com.korvenal.vesko" / "recordings"; }
  bool logged(std::string_view text) const { return slurp(log()).find(text) != std::string::npos; }

  // Holds the hotkey while a tone plays into the microphone.
  void dictate() {
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_F10, true);
    // The press reaches the program's hotkey worker and the microphone opens on a worker.
    ASSERT_TRUE(spin_until(microphone_open, 15s)) << "the microphone never opened\n"
                                                  << slurp(log());
    ASSERT_TRUE(play_tone_into_microphone(root.path())) << "paplay failed";
    keyboard.key(XK_F10, false);
    keyboard.key(XK_Control_L, false);
  }

  // The rows of history.db, once there are `count` of them.
  std::vector<HistoryEntry> history_rows(std::size_t count) {
    store::History history((root / "data" / "com.korvenal.vesko" / "history.db").string());
    std::vector<HistoryEntry> rows;
    spin_until([&] {
      auto found = store::search_entries(history, Query{});
      if (found) rows = *found;
      return rows.size() == count;
    });
    return rows;
  }

  Keyboard keyboard;
  const std::string user = "dictation-" + std::to_string(getpid());
  std::unique_ptr<platform::CredentialStore> keyring;
  bool signed_in = false;
  standin::Standin standin;
  testing_support::TempDir root{"vesko-app-dictation"};
  std::optional<Program> program;
};

TEST_F(AppDictationDesktopTest, TheHotkeyOfTheRunningProgramTypesTheServicesText) {
  // The window the user dictates into, in front.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  gtk_widget_grab_focus(entry);

  dictate();

  EXPECT_TRUE(spin_until(
      [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "Typed by the program."; },
      20s))
      << "entry: \"" << gtk_entry_get_text(GTK_ENTRY(entry)) << "\"\n"
      << slurp(log());
  EXPECT_TRUE(program->running());

  auto rows = history_rows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Typed by the program.");
  gtk_widget_destroy(window);
}

// A real xterm in front: what its shell reads is the dictated text, typed, not a ^V.
TEST_F(AppDictationDesktopTest, ADictationIntoXtermArrivesAsTypedText) {
  const fs::path received = root / "xterm-received";
  Terminal xterm({"xterm", "-e"}, received);
  if (!xterm.started())
    GTEST_SKIP() << "xterm can't be started (scripts/setup installs it): " << xterm.why();
  // The terminal is in front and its shell reads the keyboard once the file exists.
  ASSERT_TRUE(spin_until([&] { return fs::exists(received) && front_class() == "XTerm"; }, 20s))
      << "front window class: " << front_class();

  dictate();

  EXPECT_TRUE(spin_until([&] { return slurp(received) == "Typed by the program."; }, 20s))
      << "xterm read: \"" << slurp(received) << "\"\n"
      << slurp(log());
  auto rows = history_rows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].app, "xterm");
}

// lxterminal hands its shell a ^V for Ctrl+V: its text arrives through Ctrl+Shift+V, or, had it
// not taken the text, would wait on the clipboard with the user told. Never a lone ^V.
TEST_F(AppDictationDesktopTest, ADictationIntoLxterminalArrivesInItsShell) {
  const fs::path received = root / "lxterminal-received";
  Terminal lxterminal({"lxterminal", "-e"}, received);
  if (!lxterminal.started())
    GTEST_SKIP() << "lxterminal can't be started (scripts/setup installs it): " << lxterminal.why();
  ASSERT_TRUE(
      spin_until([&] { return fs::exists(received) && front_class() == "Lxterminal"; }, 20s))
      << "front window class: " << front_class();

  dictate();

  EXPECT_TRUE(spin_until([&] { return slurp(received) == "Typed by the program."; }, 20s))
      << "lxterminal read: \"" << slurp(received) << "\"\n"
      << slurp(log());
  EXPECT_FALSE(logged("didn't take the text"));
}

// The other terminals seen to hand their shell a ^V for Ctrl+V (set-up installs them too): each
// gets the text in its shell, through Ctrl+Shift+V.
struct OtherTerminal {
  std::vector<std::string> argv;  // the command line, up to the script it runs
  const char* klass;              // its WM_CLASS class
};

class AppDictationOtherTerminalTest : public AppDictationDesktopTest,
                                      public ::testing::WithParamInterface<OtherTerminal> {};

TEST_P(AppDictationOtherTerminalTest, ADictationArrivesInItsShell) {
  const OtherTerminal& t = GetParam();
  const std::string& name = t.argv[0];
  const fs::path received = root / (name + "-received");
  // One word for the terminal to run: some take only a program after -e.
  const fs::path script = root / (name + "-cat.sh");
  std::ofstream(script) << "#!/bin/sh\nstty raw -echo; exec cat > '" << received.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::vector<std::string> argv = t.argv;
  argv.push_back(script.string());
  testing::Spawned terminal(argv, true);
  if (!terminal.started())
    GTEST_SKIP() << name << " can't be started (scripts/setup installs it): " << terminal.why();
  ASSERT_TRUE(spin_until([&] { return fs::exists(received) && front_class() == t.klass; }, 20s))
      << "front window class: " << front_class();

  dictate();

  EXPECT_TRUE(spin_until([&] { return slurp(received) == "Typed by the program."; }, 20s))
      << name << " read: \"" << slurp(received) << "\"\n"
      << slurp(log());
  EXPECT_FALSE(logged("didn't take the text"));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, AppDictationOtherTerminalTest,
    ::testing::Values(OtherTerminal{{"qterminal", "-e"}, "qterminal"},
                      OtherTerminal{{"konsole", "--separate", "--nofork", "-e"}, "konsole"}),
    [](const ::testing::TestParamInfo<OtherTerminal>& info) { return info.param.argv[0]; });

// In an Athena text field Ctrl+V pages down and nothing asks for the text: it stays on the
// clipboard, not put back, and the card and the banner say how to paste it.
TEST_F(AppDictationDesktopTest, AWindowThatNeverTakesTheTextLeavesItOnTheClipboardWithTheUserTold) {
  const fs::path file = root / "edited.txt";
  std::ofstream(file) << "untouched\n";
  testing::Spawned xedit({"xedit", file.string()});
  if (!xedit.started())
    GTEST_SKIP() << "xedit can't be started (scripts/setup installs it): " << xedit.why();
  ASSERT_TRUE(spin_until([] { return front_class() == "Xedit"; }, 20s))
      << "front window class: " << front_class();

  dictate();

  EXPECT_TRUE(spin_until([&] { return logged("didn't take the text"); }, 20s)) << slurp(log());
  EXPECT_TRUE(spin_until([&] { return logged("Copied. Press Ctrl+V to paste it."); }, 20s))
      << slurp(log());
  EXPECT_TRUE(spin_until([] { return window_shown("Vesko captions"); }, 20s));
  // Not put back: it waits there for the user.
  EXPECT_TRUE(spin_until([] { return clipboard_now() == "Typed by the program."; }))
      << clipboard_now();
  EXPECT_EQ(slurp(file), "untouched\n");
  EXPECT_EQ(history_rows(1).size(), 1u);
}

// The text is meant for the window in front when the key was released: another window brought
// to the front while the service transcribes gets nothing typed, and the text waits on the
// clipboard.
TEST_F(AppDictationDesktopTest, AWindowThatTakesTheFrontDuringTheTranscriptionGetsNothing) {
  standin.on("POST", "/v1/transcribe", [] {
    auto reply = standin::Reply::json(200, R"({"transcript":"Meant for the first field."})");
    reply.delay = 3s;
    return reply;
  }());
  Field first("vesko-test first field");
  Field second("vesko-test second field");
  ASSERT_TRUE(first.bring_to_front());

  dictate();
  ASSERT_TRUE(standin.wait_for("POST", "/v1/transcribe", 1, 20s)) << slurp(log());
  ASSERT_TRUE(second.bring_to_front());

  ASSERT_TRUE(spin_until([&] { return logged("no longer in front; nothing is typed"); }, 20s))
      << slurp(log());
  EXPECT_TRUE(spin_until([] { return clipboard_now() == "Meant for the first field."; }))
      << clipboard_now();
  // Captions are off: the card comes up to say where the text waits, and the banner keeps it.
  EXPECT_TRUE(spin_until([] { return window_shown("Vesko captions"); }, 20s));
  EXPECT_TRUE(spin_until([&] { return logged("nothing was typed. Copied. Press Ctrl+V"); }, 20s))
      << slurp(log());
  EXPECT_EQ(first.text(), "");
  EXPECT_EQ(second.text(), "");
  EXPECT_TRUE(program->running());
}

// With the main window hidden, as it is after a start at login, a failed dictation says so on
// the captions card, which comes up although captions are off.
TEST_F(AppDictationDesktopTest, AFailedDictationShowsOnTheCaptionsCard) {
  standin.on("POST", "/v1/transcribe", standin::Reply::error(500, "internal", "Something broke."));
  Field field("vesko-test field");
  ASSERT_TRUE(field.bring_to_front());
  ASSERT_FALSE(window_shown("Vesko captions"));

  dictate();

  EXPECT_TRUE(spin_until([] { return window_shown("Vesko captions"); }, 20s)) << slurp(log());
  EXPECT_TRUE(logged("Transcription failed. Something broke. Your recording was kept"))
      << slurp(log());
  EXPECT_EQ(field.text(), "");
}

// The service heard no words in a clip of real sound: the clip is kept to send again and the
// user is told, instead of nothing happening at all.
TEST_F(AppDictationDesktopTest, AnEmptyTranscriptOfRealSoundKeepsTheClip) {
  standin.on("POST", "/v1/transcribe", standin::Reply::json(200, R"({"transcript":""})"));
  Field field("vesko-test field");
  ASSERT_TRUE(field.bring_to_front());

  dictate();

  EXPECT_TRUE(spin_until(
      [&] {
        return logged(
            "The service heard no words in your recording. Your recording was kept; "
            "you can send it again.");
      },
      20s))
      << slurp(log());
  EXPECT_TRUE(spin_until([] { return window_shown("Vesko captions"); }, 20s));
  // Kept apart from the newest clips, so no sweep takes it before it is sent.
  EXPECT_TRUE(spin_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings() / "failed", ec))
      if (e.path().extension() == ".wav") return true;
    return false;
  }));
  EXPECT_EQ(field.text(), "");
}

// With the main window hidden, the failure's card offers "Send again". Clicked where the card
// drew it, the recording goes to the service once more and its text is typed into the field
// the user dictated into, which kept the front all along: the card never takes the focus.
TEST_F(AppDictationDesktopTest, SendAgainOnTheCaptionsCardTypesTheText) {
  standin.on("POST", "/v1/transcribe", standin::Reply::error(500, "internal", "Something broke."));
  Field field("vesko-test field");
  ASSERT_TRUE(field.bring_to_front());

  dictate();
  ASSERT_TRUE(standin.wait_for("POST", "/v1/transcribe", 1, 20s)) << slurp(log());
  // The one part of the card that takes clicks is its button: the pointer on it holds the card,
  // as a user reaching for it does, however long the look through the accessibility tree takes
  // on a busy machine.
  std::vector<ScreenRect> clickable;
  ASSERT_TRUE(spin_until(
      [&] {
        clickable = clickable_parts("Vesko captions");
        return clickable.size() == 1;
      },
      20s))
      << slurp(log());
  ASSERT_TRUE(point_at(clickable[0]));
  // The button as drawn, and the one part of the card that takes clicks, once the card has
  // settled: the same box.
  std::optional<ScreenRect> button;
  ASSERT_TRUE(spin_until(
      [&] {
        button = button_on_screen("vesko", "Vesko captions", "Send again");
        clickable = clickable_parts("Vesko captions");
        return button && clickable.size() == 1 && same_box(clickable[0], *button);
      },
      20s))
      << "Send again " << (button ? "shown" : "not shown") << ", " << clickable.size()
      << " parts of the card take clicks\n"
      << slurp(log());
  standin.on("POST", "/v1/transcribe",
             standin::Reply::json(200, R"({"transcript":"Typed by the program."})"));
  ASSERT_TRUE(click_in(*button));

  EXPECT_TRUE(standin.wait_for("POST", "/v1/transcribe", 2, 20s)) << slurp(log());
  EXPECT_TRUE(spin_until([&] { return field.text() == "Typed by the program."; }, 20s))
      << "field: \"" << field.text() << "\"\n"
      << slurp(log());
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(field.window)));
  // Sent, it is no longer kept to send again.
  EXPECT_TRUE(spin_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings() / "failed", ec))
      if (e.path().extension() == ".wav") return false;
    return true;
  }));
  EXPECT_EQ(history_rows(1).size(), 1u);
}

// The failed clips kept in the recordings folder, by name.
std::vector<std::string> failed_clips(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".wav") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Three dictations the service refused are all kept, and after a restart the main window lists
// all three, newest first, from their files.
TEST_F(AppDictationDesktopTest, ThreeFailedDictationsAreAllListedAlsoAfterARestart) {
  standin.on("POST", "/v1/transcribe", standin::Reply::error(500, "internal", "Something broke."));
  Field field("vesko-test field");
  ASSERT_TRUE(field.bring_to_front());
  for (std::size_t n = 1; n <= 3; ++n) {
    dictate();
    ASSERT_TRUE(spin_until([&] { return failed_clips(recordings() / "failed").size() == n; }, 20s))
        << slurp(log());
    // The dictation has ended once its failure is logged and the microphone has closed.
    ASSERT_TRUE(spin_until([&] { return !microphone_open(); }, 15s));
    ASSERT_TRUE(spin_until(
        [&] {
          std::size_t told = 0;
          const std::string text = slurp(log());
          for (auto at = text.find("Something broke. Your recording was kept");
               at != std::string::npos;
               at = text.find("Something broke. Your recording was kept", at + 1))
            ++told;
          return told >= n;
        },
        20s))
        << slurp(log());
  }
  EXPECT_EQ(field.text(), "");
  const auto kept = failed_clips(recordings() / "failed");
  ASSERT_EQ(kept.size(), 3u);

  program.reset();
  const fs::path console = root / "console.txt";
  program.emplace(root.path(), console, Program::Reach::accessible);
  ASSERT_TRUE(program->started());
  const std::string newest_first =
      "failed-dictations [" + kept[2] + " " + kept[1] + " " + kept[0] + "]";
  EXPECT_TRUE(
      spin_until([&] { return slurp(console).find(newest_first) != std::string::npos; }, 60s))
      << newest_first << "\n"
      << slurp(console) << slurp(log());
  EXPECT_EQ(failed_clips(recordings() / "failed"), kept);

  // Each is sent again from the list, the newest first: the one at the top goes each time, and
  // its text is kept in the history. The sidebar's Dictations, then the first row's Send again,
  // each clicked where the window drew it; each click waits for the list drawn anew.
  standin.on("POST", "/v1/transcribe",
             standin::Reply::json(200, R"({"transcript":"Typed by the program."})"));
  const auto section = shown_button("Vesko", "Dictations");
  ASSERT_TRUE(section) << "no Dictations in the sidebar";
  ASSERT_TRUE(click_in(*section));
  for (std::size_t left = 2; left + 1 > 0; --left) {
    const auto send = shown_button("Vesko", "Send again");
    ASSERT_TRUE(send) << "no Send again in the list\n" << slurp(console);
    ASSERT_TRUE(click_in(*send));
    ASSERT_TRUE(
        spin_until([&] { return failed_clips(recordings() / "failed").size() == left; }, 20s))
        << slurp(console) << slurp(log());
    const std::string listed =
        left == 0 ? "failed-dictations []" : "failed-dictations [" + kept[left - 1];
    ASSERT_TRUE(spin_until([&] { return slurp(console).find(listed) != std::string::npos; }, 20s))
        << listed << "\n"
        << slurp(console);
  }
  EXPECT_EQ(history_rows(3).size(), 3u);
}

// The program keeping every recording, its data folder (history.db, recordings) on a small file
// system of the test's own, in a mount namespace no other process sees.
class AppDictationFullDiskDesktopTest : public AppDictationDesktopTest {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "needs a private mount namespace";
    fs::create_directories(data());
    ASSERT_EQ(::mount("tmpfs", data().c_str(), "tmpfs", 0, "size=4m"), 0) << "mounting a tmpfs";
    mounted = true;
    AppDictationDesktopTest::SetUp();
  }
  void TearDown() override {
    AppDictationDesktopTest::TearDown();
    if (mounted) ::umount2(data().c_str(), MNT_DETACH);
  }
  bool keep_recordings() const override { return true; }

  fs::path data() const { return root / "data"; }
  // Fills the small file system to its last byte.
  void fill() {
    std::ofstream out(data() / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
    // The last partial block's bytes too.
    std::ofstream last(data() / "filler-end", std::ios::binary);
    while (last.put('x') && last.flush()) {
    }
  }

  bool mounted = false;
};

// The disk is full when a dictation comes back: its text is still typed, and the card and the
// window's banner say what wasn't kept and what to do, instead of a line in the log alone.
TEST_F(AppDictationFullDiskDesktopTest, AFullDiskIsToldWhereTheUserLooks) {
  Field field("vesko-test field");
  ASSERT_TRUE(field.bring_to_front());
  fill();

  dictate();

  EXPECT_TRUE(spin_until([&] { return field.text() == "Typed by the program."; }, 20s))
      << "field: \"" << field.text() << "\"\n"
      << slurp(log());
  // The sentence goes to the card and the banner together, and the log keeps it.
  EXPECT_TRUE(spin_until(
      [&] {
        return logged("The text was typed") &&
               logged(": the disk is full. Free some disk space so the next");
      },
      20s))
      << slurp(log());
  // The cause in words: neither the system's text nor a path.
  const std::string all = slurp(log());
  const auto at = all.find("The text was typed");
  ASSERT_NE(at, std::string::npos);
  const std::string told = all.substr(at, all.find('\n', at) - at);
  EXPECT_EQ(told.find('/'), std::string::npos) << told;
  EXPECT_EQ(told.find("os error"), std::string::npos) << told;
  // The card comes up on the event loop after the banner has the sentence.
  EXPECT_TRUE(spin_until([] { return window_shown("Vesko captions"); }, 20s));
  EXPECT_TRUE(program->running());
}

// The program with live captions on.
class AppDictationWithCaptionsDesktopTest : public AppDictationDesktopTest {
 protected:
  bool live_captions() const override { return true; }
};

// A captions stream the service stops reading after its start message: the dictation gives it
// a few seconds after the key's release, then uploads the clip and types its text, instead of
// waiting out the stream's long final wait.
TEST_F(AppDictationWithCaptionsDesktopTest, AStalledCaptionsStreamStillTypesTheText) {
  standin::StreamScript stalled;
  stalled.stop_reading_after_start = true;
  standin.stream(stalled);
  Field field("vesko-test field");
  ASSERT_TRUE(field.bring_to_front());

  dictate();
  const auto released = std::chrono::steady_clock::now();

  // Far below the stream's old 90 s wait; the figure itself is the benchmark's to measure.
  EXPECT_TRUE(spin_until([&] { return field.text() == "Typed by the program."; }, 60s))
      << slurp(log());
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - released);
  RecordProperty("seconds_from_release_to_text", std::to_string(took.count()));
  std::printf("stalled stream: typed %.1f s after the release\n", took.count());
  EXPECT_TRUE(logged("live captions unavailable")) << slurp(log());
  EXPECT_EQ(standin.requests("POST", "/v1/transcribe").size(), 1u);
}

}  // namespace
}  // namespace vesko

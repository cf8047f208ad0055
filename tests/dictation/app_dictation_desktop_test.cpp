// The program itself, started at login for a signed-in user: its dictation hotkey, held while a
// tone plays into the virtual microphone, ends with the stand-in's text typed into the window
// in front and a row in history.db. Runs inside scripts/desktop-session (display, sound server,
// secret service).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "desktop_support.h"
#include "platform/credentials.h"
#include "platform/front_app.h"
#include "standin.h"
#include "store/entries.h"

// The key names.
#include <X11/keysym.h>

extern char** environ;

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Keyboard;
using testing::microphone_open;
using testing::play_tone_into_microphone;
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

// The program, with its folders moved into the test's own; ended when the test ends.
class Program {
 public:
  Program(const fs::path& root) {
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
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VESKO_BINARY), const_cast<char*>("--autostart"), nullptr};
    GError* error = nullptr;
    started_ = g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                             nullptr, &pid_, &error);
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
        << R"(","hotkey":"Ctrl+F10","live_captions":false,"history":true,"paste_delay_ms":0})";

    program.emplace(root.path());
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(
        spin_until([&] { return slurp(log()).find("ready on linux") != std::string::npos; }, 20s))
        << slurp(log());
  }
  void TearDown() override {
    program.reset();
    if (signed_in) (void)keyring->remove(kAppIdentifier, user);
  }

  fs::path log() const { return root / "state" / "com.korvenal.vesko" / "vesko.log"; }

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
  const std::string command = "stty raw -echo; exec cat > '" + received.string() + "'";
  char* argv[] = {const_cast<char*>("xterm"),
                  const_cast<char*>("-e"),
                  const_cast<char*>("sh"),
                  const_cast<char*>("-c"),
                  const_cast<char*>(command.c_str()),
                  nullptr};
  GPid xterm = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &xterm, &error)) {
    std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    GTEST_SKIP() << "xterm can't be started (scripts/setup installs it): " << why;
  }
  struct Ender {
    GPid pid;
    ~Ender() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{xterm};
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

}  // namespace
}  // namespace vesko

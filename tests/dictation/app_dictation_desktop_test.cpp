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
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "desktop_support.h"
#include "platform/credentials.h"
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

TEST(AppDictationDesktopTest, TheHotkeyOfTheRunningProgramTypesTheServicesText) {
  g_set_prgname("vesko-app-dictation-test");
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  Keyboard keyboard;
  ASSERT_TRUE(keyboard);

  const std::string user = "dictation-" + std::to_string(getpid());
  auto keyring = platform::make_secret_service_store();
  if (!keyring->write(kAppIdentifier, user, "token-of-the-test"))
    GTEST_SKIP() << "needs a secret service";

  standin::Standin standin;
  standin.on("POST", "/v1/transcribe",
             standin::Reply::json(200, R"({"transcript":"Typed by the program."})"));

  testing_support::TempDir root("vesko-app-dictation");
  const fs::path config = root / "config" / "com.korvenal.vesko";
  fs::create_directories(config);
  fs::create_directories(root / "runtime");
  chmod((root / "runtime").c_str(), 0700);
  std::ofstream(config / "settings.json")
      << R"({"username":")" << user << R"(","setup_done":true,"server_url":")" << standin.url()
      << R"(","hotkey":"Ctrl+F10","live_captions":false,"history":true,"paste_delay_ms":0})";

  Program program(root.path());
  ASSERT_TRUE(program.started());
  const fs::path log = root / "state" / "com.korvenal.vesko" / "vesko.log";
  ASSERT_TRUE(
      spin_until([&] { return slurp(log).find("ready on linux") != std::string::npos; }, 20s))
      << slurp(log);

  // The window the user dictates into, in front.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  gtk_widget_grab_focus(entry);

  keyboard.key(XK_Control_L, true);
  keyboard.key(XK_F10, true);
  // The press reaches the program's hotkey worker and the microphone opens on a worker.
  ASSERT_TRUE(spin_until(microphone_open, 20s)) << slurp(log);
  ASSERT_TRUE(play_tone_into_microphone(root.path())) << "paplay failed";
  spin_until([] { return false; }, 200ms);
  keyboard.key(XK_F10, false);
  keyboard.key(XK_Control_L, false);

  EXPECT_TRUE(spin_until(
      [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "Typed by the program."; },
      20s))
      << "entry: \"" << gtk_entry_get_text(GTK_ENTRY(entry)) << "\"\n"
      << slurp(log);
  EXPECT_TRUE(program.running());

  store::History history((root / "data" / "com.korvenal.vesko" / "history.db").string());
  std::vector<HistoryEntry> rows;
  EXPECT_TRUE(spin_until([&] {
    auto found = store::search_entries(history, Query{});
    if (found) rows = *found;
    return rows.size() == 1;
  }));
  if (!rows.empty()) {
    EXPECT_EQ(rows[0].text, "Typed by the program.");
  }

  gtk_widget_destroy(window);
  (void)keyring->remove(kAppIdentifier, user);
}

}  // namespace
}  // namespace vesko

// The program itself on a slow network: started at login with fifty notes whose summaries the
// service is still writing, it asks about all fifty and the stand-in holds every one of those
// requests open for 20 s. A dictation in that time is still transcribed, typed into the window
// in front and kept in history.db, long before the first of them is answered. Runs inside
// scripts/desktop-session (display, sound server, secret service).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "dictation/desktop_support.h"
#include "platform/credentials.h"
#include "standin.h"
#include "store/entries.h"
#include "store/library.h"
#include "store/note_states.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::spin_until;

// Used for both the notes written to history.db and the requests waited for, so the dictation
// starts only when each note has its own request open.
constexpr int kHeld = 50;

using testing_support::slurp;

TEST(SlowService, ADictationIsTypedAndKeptWhileFiftyRequestsAreHeldOpen) {
  g_set_prgname("vesko-slow-service-test");
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  testing::Keyboard keyboard;
  ASSERT_TRUE(keyboard);

  // The pid keeps the keyring entries of two simultaneous runs apart. The same name goes into
  // settings.json below, which ties the token to the configured account.
  const std::string user = "slow-" + std::to_string(getpid());
  auto keyring = platform::make_secret_service_store();
  if (!keyring->write(kAppIdentifier, user, "token-of-the-test"))
    GTEST_SKIP() << "needs a secret service";

  standin::Standin standin;
  standin.on("POST", "/v1/transcribe",
             standin::Reply::json(200, R"({"transcript":"Typed on a slow network."})"));
  // Only the questions about notes are slow. The transcription above is answered at once, so a
  // late dictation can't be blamed on its own reply.
  standin.on("GET", "/v1/notes/*", standin::Reply::late(20s));

  testing_support::TempDir root("vesko-slow-service");
  const fs::path config = root / "config" / "com.korvenal.vesko";
  const fs::path data = root / "data" / "com.korvenal.vesko";
  fs::create_directories(config);
  fs::create_directories(data);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program starts and reads it.
  std::ofstream(config / "settings.json")
      << R"({"username":")" << user << R"(","setup_done":true,"server_url":")" << standin.url()
      << R"(","hotkey":"Ctrl+F10","live_captions":false,"history":true,"paste_delay_ms":0})";
  {
    // The block closes this connection to history.db before the program is started on the same
    // file.
    store::History history((data / "history.db").string());
    for (int i = 0; i < kHeld; ++i) {
      Note n;
      // Notes lie one minute apart: the last, i = 49, is 2,940,000 ms after the first.
      n.created_ms = 1'700'000'000'000 + i * 60'000;
      n.title = "Waiting for its summary " + std::to_string(i);
      n.seconds = 600;
      n.segments = {Segment{"Speaker 1", 0, 5, "Let's summarise this later."}};
      auto id = store::insert_note(history, n);
      ASSERT_TRUE(id.ok()) << id.error();
      ASSERT_TRUE(store::set_summary_server_id(history, *id, "session-" + std::to_string(i)));
    }
  }

  auto env = testing_support::own_folders(root.path());
  auto child = testing_support::start_child({VESKO_BINARY, "--autostart"}, env);
  ASSERT_GT(child.pid, 0);
  // Ends and reaps the program on every way out of the test, including a failed ASSERT. Being
  // declared after root and standin it is destroyed before them, so the program is gone before its
  // folders and its service are.
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      testing_support::wait_child(pid);
    }
  } ender{child.pid};
  const fs::path log = root / "state" / "com.korvenal.vesko" / "vesko.log";
  ASSERT_TRUE(
      spin_until([&] { return slurp(log).find("ready on linux") != std::string::npos; }, 20s))
      << slurp(log);

  // Every summary is asked about, and the service answers none of them for 20 s.
  ASSERT_TRUE(standin.wait_for("GET", "/v1/notes/*", kHeld, 20s)) << slurp(log);
  const auto all_held = std::chrono::steady_clock::now();

  GtkWidget* entry = testing::entry_in_front();
  ASSERT_NE(entry, nullptr);
  GtkWidget* window = gtk_widget_get_toplevel(entry);
  ASSERT_TRUE(testing::hold_hotkey_over_tone(keyboard, root.path())) << "paplay failed";

  // Typing and keeping share this one deadline. If the text takes 3 s to appear, the history check
  // below has about 17 s left, not a fresh 20.
  const auto first_answer = all_held + 20s;
  // EXPECT rather than ASSERT, so that a failure still reaches the clean-up of the window and the
  // keyring entry at the end.
  EXPECT_TRUE(spin_until(
      [&] {
        return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "Typed on a slow network.";
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(first_answer -
                                                            std::chrono::steady_clock::now())))
      << "entry: \"" << gtk_entry_get_text(GTK_ENTRY(entry)) << "\"\n"
      << slurp(log);

  store::History history((data / "history.db").string());
  std::vector<HistoryEntry> rows;
  // The remaining time can be negative once the deadline has passed; the 1 ms floor keeps the
  // limit positive, so -300 ms becomes 1 ms.
  EXPECT_TRUE(spin_until(
      [&] {
        // A failed search leaves rows as it was and is tried again. The count must be exactly one,
        // so the fifty notes must not turn up among the entries.
        auto found = store::search_entries(history, Query{});
        if (found) rows = *found;
        return rows.size() == 1;
      },
      std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 first_answer - std::chrono::steady_clock::now()))))
      << slurp(log);
  if (!rows.empty()) EXPECT_EQ(rows[0].text, "Typed on a slow network.");
  // Exactly one upload: a dictation sent twice would fail here even if the text came out right.
  EXPECT_EQ(standin.requests("POST", "/v1/transcribe").size(), 1u);
  EXPECT_FALSE(testing_support::poll_child(child.pid).has_value()) << "the program ended";

  gtk_widget_destroy(window);
  (void)keyring->remove(kAppIdentifier, user);
}

}  // namespace
}  // namespace vesko

// The program as its users run it: the real executable, signed in to the stand-in service, acted
// on from other X clients and checked from outside (its windows' properties, the stand-in's
// request log, the store and the files).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <poll.h>

#include <regex>

#include "base/folders.h"
#include "common/pulse_tone.h"
#include "common/temp_dir.h"
#include "platform/credentials.h"
#include "standin/standin.h"
#include "store/history.h"
#include "store/library.h"
#include "support/child_process.h"
#include "support/dictation_hotkey.h"
#include "support/ended_note.h"
#include "support/tray_menu.h"

// Xlib last: its macros would clash with the test framework's names.
#include "support/x_screen.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::click_tray_item;
using testing_support::own_folders;
using testing_support::poll_child;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_child;
using testing_support::wait_until;

// The desktop's tools, found in /usr/bin.
std::string run(std::vector<std::string> argv) {
  return testing_support::run_tool(std::move(argv));
}

// One column of the first row a query gives, read from the program's store while it runs.
std::optional<std::string> query_one(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::optional<std::string> value;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return value;
}

bool exec_sql(const fs::path& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  bool done = sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
              sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(handle);
  return done;
}

// What another program's standard output has said so far, read without blocking.
struct Output {
  int fd;
  std::string text;
  const std::string& read() {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
};

// The pages' console of the program (its standard error), read on a thread of its own so a
// full pipe never holds the program.
class Console {
 public:
  void start(int fd) {
    reader_ = std::thread([this, fd] {
      char buffer[4096];
      pollfd p{fd, POLLIN, 0};
      while (!stop_) {
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  void stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // The centre of the control the page placed as `what` after `from` bytes of the console,
  // in page pixels; once it is there with a box (a hidden control has none to click).
  std::optional<std::pair<int, int>> place(const std::string& what, std::size_t from = 0) {
    const std::string all = text();
    std::smatch m;
    const std::string rest = all.substr(std::min(from, all.size()));
    if (!std::regex_search(rest, m,
                           std::regex("vesko-place " + what +
                                      R"( x=(-?\d+) y=(-?\d+) w=([1-9]\d*) h=([1-9]\d*))")))
      return std::nullopt;
    return std::pair(std::stoi(m[1]) + std::stoi(m[3]) / 2, std::stoi(m[2]) + std::stoi(m[4]) / 2);
  }

 private:
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
};

// The program started once for every scenario: signed in as a user of its own against an
// in-process stand-in, with its folders in a temporary place.
class AssembledProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    auto keyring = platform::make_secret_service_store();
    user_ = "assembled-" + std::to_string(getpid());
    standin_ = std::make_unique<standin::Standin>();
    standin_->add_account(user_, "pw");
    const std::string token = standin_->issue_token(user_);
    if (!keyring->write(kAppIdentifier, user_, token)) return;

    root_ = std::make_unique<testing_support::TempDir>("vesko-assembled");
    const fs::path config = root_->path() / "config" / "com.korvenal.vesko";
    fs::create_directories(config);
    std::ofstream(config / "settings.json")
        << R"({"username":")" << user_ << R"(","server_url":")" << standin_->url()
        << R"(","setup_done":true,"appearance":"light","live_captions":false})";
    // A note from a month ago whose summary the service keeps a copy of.
    const fs::path data = root_->path() / "data" / "com.korvenal.vesko";
    fs::create_directories(data);
    {
      store::History history((data / "history.db").string());
      Note old;
      old.created_ms = (std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()) -
                        std::chrono::hours(24 * 30))
                           .count();
      old.title = "Planning from last month";
      auto id = store::insert_note(history, old);
      if (!id) return;
      old_note_ = *id;
    }
    exec_sql(data / "history.db", "UPDATE notes SET summary_server_id = 'srv-old' WHERE id = " +
                                      std::to_string(old_note_));
    standin_->transcript("Dictated into another program.");
    env_ = own_folders(root_->path());
    auto program_env = env_;
    program_env["VESKO_PAGE_CONSOLE"] = "1";
    program_ = start_child({VESKO_BINARY}, program_env);
    close(program_.stdin_fd);
    console_.start(program_.stderr_fd);
    ready_ = wait_until([] { return log().find(" ready on linux") != std::string::npos; }, 60s);
  }

  static void TearDownTestSuite() {
    if (program_.pid > 0 && !poll_child(program_.pid)) {
      kill(program_.pid, SIGTERM);
      wait_child(program_.pid);
    }
    console_.stop();
    for (int fd : {program_.stdout_fd, program_.stderr_fd})
      if (fd >= 0) close(fd);
    if (!user_.empty()) (void)platform::make_secret_service_store()->remove(kAppIdentifier, user_);
    standin_.reset();
    root_.reset();
  }

  void SetUp() override {
    if (!standin_ || !root_) GTEST_SKIP() << "needs a display and a secret service";
    ASSERT_TRUE(ready_) << log();
    ASSERT_FALSE(poll_child(program_.pid).has_value()) << log();
    ASSERT_TRUE(screen_.ok());
  }

  static std::string log() {
    return slurp(root_->path() / "state" / "com.korvenal.vesko" / "vesko.log");
  }
  static fs::path store() { return root_->path() / "data" / "com.korvenal.vesko" / "history.db"; }
  ::Window main_window() {
    ::Window w = 0;
    wait_until([&] { return screen_.viewable(w = screen_.find(program_.pid, "Vesko")); });
    return w;
  }

  static inline std::string user_;
  static inline std::unique_ptr<standin::Standin> standin_;
  static inline std::unique_ptr<testing_support::TempDir> root_;
  static inline std::map<std::string, std::string> env_;
  static inline Child program_;
  static inline Console console_;
  static inline bool ready_ = false;
  static inline std::int64_t old_note_ = 0;
  testing_support::XScreen screen_;
};

// Light from the start; Dark chosen on the settings page (opened from the tray, its "Light or
// dark" menu reached with the keyboard) reaches the window frame and the settings file.
TEST_F(AssembledProgram, SwitchingToDarkReachesTheWindowFrames) {
  ::Window main = main_window();
  ASSERT_NE(main, 0u) << "a signed-in start that isn't at login shows the main window";
  EXPECT_NE(screen_.text_property(main, "_GTK_THEME_VARIANT"), "dark");

  // The tray's Settings… reaches a page that has drawn its list; the keys go in once the sheet
  // has opened and taken the focus, as the page tells.
  auto dark = [&] { return screen_.text_property(main, "_GTK_THEME_VARIANT") == "dark"; };
  ASSERT_TRUE(wait_until([&] { return console_.place("delete-older").has_value(); }))
      << console_.text();
  const std::size_t before = console_.text().size();
  ASSERT_TRUE(click_tray_item(program_.pid, "Settings…"));
  ASSERT_TRUE(wait_until([&] {
    return run({"xdotool", "getactivewindow"}) == std::to_string(main) + "\n";
  }));
  ASSERT_TRUE(wait_until([&] { return console_.place("settings-open", before).has_value(); }))
      << console_.text();
  // From the sheet's close button: the three hotkey boxes and the theme cards come first.
  for (int i = 0; i < 5; ++i) run({"xdotool", "key", "Tab"});
  run({"xdotool", "key", "d"});
  EXPECT_TRUE(wait_until(dark, 10s)) << "the window manager is told the frame is dark";
  const fs::path settings = root_->path() / "config" / "com.korvenal.vesko" / "settings.json";
  EXPECT_TRUE(std::regex_search(slurp(settings), std::regex(R"("appearance": *"dark")")))
      << slurp(settings);
  run({"xdotool", "key", "Escape"});
}

// A transcript and a Word document (read with the ZIP library, which the program opens for its
// first document) dropped on the main window each become a note named after the file.
TEST_F(AssembledProgram, FilesDroppedOnTheMainWindowBecomeNotes) {
  const fs::path transcript = root_->path() / "Standup notes.txt";
  std::ofstream(transcript)
      << "Ada: The release goes out on Friday.\nBo: I will write the notes.\n";
  const fs::path document = root_->path() / "Planning meeting.docx";
  fs::copy_file(fs::path(VESKO_TEST_DATA) / "Planning meeting.docx", document);
  struct Case {
    fs::path file;
    std::string title;
  };
  for (const Case& c : {Case{transcript, "Standup notes"}, Case{document, "Planning meeting"}}) {
    const std::string before =
        query_one(store(), "SELECT coalesce(max(id), 0) FROM notes").value_or("0");
    Child source = start_child({VESKO_TEST_CLIENT, "drag", c.file.string()}, env_);
    close(source.stdin_fd);
    std::string found;
    ASSERT_TRUE(wait_until([&] {
      found = run({"xdotool", "search", "--name", "vesko-test drag source"});
      return !found.empty();
    }));
    ::Window main = main_window();
    ASSERT_NE(main, 0u);
    auto box = screen_.box(main);
    ASSERT_TRUE(box.has_value());
    const std::string to_x = std::to_string(box->x + box->width / 2);
    const std::string to_y = std::to_string(box->y + box->height / 2);

    auto from = screen_.box(std::stoul(found.substr(0, found.find('\n'))));
    ASSERT_TRUE(from.has_value());
    const int from_x = from->x + from->width / 2, from_y = from->y + from->height / 2;

    // Pressed on the source, moved past the drag threshold, then over the main window and let
    // go.
    run({"xdotool", "mousemove", "--sync", std::to_string(from_x), std::to_string(from_y),
         "mousedown", "1"});
    for (int step : {10, 20, 40}) {
      run({"xdotool", "mousemove", "--sync", std::to_string(from_x + step),
           std::to_string(from_y + step)});
      std::this_thread::sleep_for(50ms);
    }
    run({"xdotool", "mousemove", "--sync", to_x, to_y});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "mousemove", "--sync", std::to_string(std::stoi(to_x) + 5), to_y});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "mouseup", "1"});

    std::optional<std::string> title;
    EXPECT_TRUE(wait_until([&] {
      title = query_one(
          store(), "SELECT title FROM notes WHERE id > " + before + " ORDER BY id DESC LIMIT 1");
      return title.has_value();
    })) << c.file
        << "\n"
        << log();
    EXPECT_EQ(title.value_or(""), c.title);

    kill(source.pid, SIGTERM);
    wait_child(source.pid);
    close(source.stdout_fd);
    close(source.stderr_fd);
  }
}

// The list's "Older than a week" delete and its question, each clicked where the page drew
// it: the row goes, and so does the service's copy of its summary.
TEST_F(AssembledProgram, DeletingAnOldNoteDeletesItsServiceCopy) {
  ::Window main = main_window();
  ASSERT_NE(main, 0u);
  auto box = screen_.box(main);
  ASSERT_TRUE(box.has_value());
  auto click = [&](std::pair<int, int> at) {
    run({"xdotool", "mousemove", "--sync", std::to_string(box->x + at.first),
         std::to_string(box->y + at.second), "click", "1"});
  };
  // The list's foot: the period menu, then its Delete button.
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(wait_until([&] { return (button = console_.place("delete-older")).has_value(); }))
      << console_.text();
  const std::size_t before = console_.text().size();
  click(*button);
  // The question comes once the count is in, with its own Delete.
  std::optional<std::pair<int, int>> yes;
  ASSERT_TRUE(wait_until([&] {
    return (yes = console_.place("delete-older-yes", before)).has_value();
  })) << console_.text();
  click(*yes);
  EXPECT_TRUE(standin_->wait_for("DELETE", "/v1/notes/srv-old", 1, 30s)) << log();
  EXPECT_TRUE(wait_until([&] {
    return !query_one(store(), "SELECT id FROM notes WHERE id = " + std::to_string(old_note_));
  })) << "the note's row is gone";
}

// Held hotkey, speech into the virtual microphone, let go: the stand-in's transcript lands in
// the text field of the program in front.
TEST_F(AssembledProgram, ADictationIsPastedIntoTheProgramInFront) {
  Child field = start_child({VESKO_TEST_CLIENT, "field"}, env_);
  close(field.stdin_fd);
  std::string window;
  ASSERT_TRUE(wait_until([&] {
    window = run({"xdotool", "search", "--name", "vesko-test text field"});
    return !window.empty();
  }));
  window = window.substr(0, window.find('\n'));
  run({"xdotool", "windowactivate", "--sync", window});
  std::this_thread::sleep_for(300ms);

  testing_support::hold_dictation_hotkey_over_tone();

  Output out{field.stdout_fd, {}};
  EXPECT_TRUE(wait_until([&] {
    return out.read().find("Dictated into another program.") != std::string::npos;
  })) << out.text
      << "\n"
      << log();
  EXPECT_TRUE(standin_->wait_for("POST", "/v1/transcribe", 1, 1s));

  kill(field.pid, SIGTERM);
  wait_child(field.pid);
  close(field.stdout_fd);
  close(field.stderr_fd);
}

// The last scenario: a note session runs, and the tray's Quit ends the program within seconds
// with the note saved: the text the service had transcribed and the whole recording.
TEST_F(AssembledProgram, QuitFromTheTrayEndsTheProgramAfterTheNoteSessionIsSaved) {
  run({"xdotool", "key", "--clearmodifiers", "alt+F10"});
  ASSERT_TRUE(standin_->wait_for("POST", "/v1/notes", 1, 30s)) << log();
  std::thread tone = testing_support::play_tone("vmic_sink", 330, 1.0);
  tone.join();
  ::Window pill = 0;
  EXPECT_TRUE(wait_until(
      [&] { return screen_.viewable(pill = screen_.find(program_.pid, "Vesko notes")); }));
  EXPECT_EQ(screen_.text_property(pill, "_GTK_THEME_VARIANT"), "dark") << "the pill is dark too";
  // The first piece goes once about 25 s are recorded.
  ASSERT_TRUE(standin_->wait_for("PUT", "/v1/notes/*/chunks/*", 1, 60s)) << log();
  ASSERT_TRUE(click_tray_item(program_.pid, "Quit Vesko"));
  const auto asked = std::chrono::steady_clock::now();
  std::optional<int> code;
  ASSERT_TRUE(wait_until([&] { return (code = poll_child(program_.pid)).has_value(); }, 30s))
      << log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << log();
  EXPECT_EQ(*code, 0);
  testing_support::expect_note_with_text_so_far(store());
}

}  // namespace
}  // namespace vesko

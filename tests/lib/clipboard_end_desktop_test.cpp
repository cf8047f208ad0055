// What the program leaves on the clipboard when the user quits it: with a clipboard manager on
// the desktop, the text that waited for the user's paste is still there once the program's
// process is gone, and a paste's own text never is. Checked with the desktop's own tools.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "platform/credentials.h"
#include "standin/standin.h"
#include "support/child_process.h"
#include "support/dictation_hotkey.h"
#include "support/tray_menu.h"

// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xlib.h>

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::click_tray_item;
using testing_support::end_child;
using testing_support::own_folders;
using testing_support::poll_child;
using testing_support::run_tool;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_until;

constexpr const char* kDictated = "Words the user dictated.";

bool installed(const char* tool) {
  return access((std::string("/usr/bin/") + tool).c_str(), X_OK) == 0;
}

// The clipboard as another program reads it: "" when nobody holds it.
std::string clipboard() {
  return run_tool({"xclip", "-o", "-selection", "clipboard"});
}

// The clipboard once the manager has taken it over from a program that ended.
std::string clipboard_taken_over() {
  std::string text;
  wait_until([&] { return !(text = clipboard()).empty(); }, 10s);
  return text;
}

// What another program has written to `fd` so far, read without blocking.
std::string read_available(int fd) {
  std::string text;
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool manager_runs() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool owned =
      XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False)) != None;
  XCloseDisplay(display);
  return owned;
}

// Another program's window, brought to the front.
std::string front_window(const std::string& title) {
  std::string found;
  wait_until([&] {
    found = run_tool({"xdotool", "search", "--name", title});
    return !found.empty();
  });
  found = found.substr(0, found.find('\n'));
  if (!found.empty()) run_tool({"xdotool", "windowactivate", "--sync", found});
  return found;
}

// The program signed in to a stand-in, with a clipboard manager of its own folders beside it.
class ClipboardAtTheEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      GTEST_SKIP() << "No display: run the suite under scripts/desktop-session.";
    }
    for (const char* tool : {"xfce4-clipman", "xclip", "xmessage", "xdotool"}) {
      if (!installed(tool)) {
        GTEST_SKIP() << tool << " isn't installed (scripts/setup installs it), so there is no "
                     << "clipboard manager to hand the text to or no tool to read it with.";
      }
    }
    if (manager_runs()) GTEST_SKIP() << "another clipboard manager already runs on this display";
    keyring_ = platform::make_secret_service_store();
    user_ = "clipboard-" + std::to_string(getpid());
    standin_.add_account(user_, "pw");
    if (!keyring_->write(kAppIdentifier, user_, standin_.issue_token(user_))) {
      GTEST_SKIP() << "needs a secret service";
    }
    standin_.transcript(kDictated);
    env_ = own_folders(root_.path());

    manager_ = start_child({"/usr/bin/xfce4-clipman"}, env_);
    ASSERT_TRUE(wait_until(manager_runs)) << "the clipboard manager didn't start";
  }

  void TearDown() override {
    for (Child* child : {&program_, &manager_, &other_, &copier_}) {
      if (child->pid > 0) end_child(*child);
    }
    if (!user_.empty()) (void)keyring_->remove(kAppIdentifier, user_);
  }

  // `settings` are added to the signed-in user's own.
  void start_program(const std::string& settings = "") {
    const fs::path config = root_.path() / "config" / "com.korvenal.vesko";
    fs::create_directories(config);
    std::ofstream(config / "settings.json")
        << R"({"username":")" << user_ << R"(","server_url":")" << standin_.url()
        << R"(","setup_done":true,"live_captions":false)" << settings << "}";
    program_ = start_child({VESKO_BINARY}, env_);
    ASSERT_TRUE(wait_until([&] { return log().find(" ready on linux") != std::string::npos; }, 60s))
        << log();
  }

  // The tray's Quit, and the program's process gone.
  void quit() {
    ASSERT_TRUE(click_tray_item(program_.pid, "Quit Vesko"));
    std::optional<int> code;
    ASSERT_TRUE(wait_until([&] { return (code = poll_child(program_.pid)).has_value(); })) << log();
    EXPECT_EQ(*code, 0) << log();
    for (int fd : {program_.stdin_fd, program_.stdout_fd, program_.stderr_fd}) close(fd);
    program_ = {};
  }

  std::string log() const {
    return slurp(root_.path() / "state" / "com.korvenal.vesko" / "vesko.log");
  }

  testing_support::TempDir root_{"vesko-clipboard-end"};
  standin::Standin standin_;
  std::unique_ptr<platform::CredentialStore> keyring_;
  std::string user_;
  std::map<std::string, std::string> env_;
  Child manager_;
  Child program_;
  Child other_;   // the program in front
  Child copier_;  // another program holding the user's own clipboard text
};

// The window in front ignores Ctrl+V, so the dictation waits on the clipboard; the user quits
// before pasting it and still has it.
TEST_F(ClipboardAtTheEnd, ADictationLeftOnTheClipboardOutlivesQuit) {
  start_program();
  other_ =
      start_child({"/usr/bin/xmessage", "-title", "vesko-test deaf", "Nothing pastes here"}, env_);
  ASSERT_FALSE(front_window("vesko-test deaf").empty());
  testing_support::hold_dictation_hotkey_over_tone();
  ASSERT_TRUE(wait_until([&] {
    return log().find("it stays on the clipboard") != std::string::npos;
  })) << log();
  EXPECT_EQ(clipboard(), kDictated);

  quit();
  EXPECT_EQ(clipboard_taken_over(), kDictated);
}

// A paste quit before its restore: the user's own text comes back and stays, the dictation's
// passing copy doesn't.
TEST_F(ClipboardAtTheEnd, QuitDuringAPasteGivesBackTheUsersOwnClipboard) {
  copier_ = start_child({"/usr/bin/xclip", "-quiet", "-i", "-selection", "clipboard"}, env_);
  const std::string own = "The user's own clipboard.";
  ASSERT_EQ(write(copier_.stdin_fd, own.data(), own.size()), static_cast<ssize_t>(own.size()));
  close(copier_.stdin_fd);
  copier_.stdin_fd = -1;
  ASSERT_TRUE(wait_until([&] { return clipboard() == own; })) << clipboard();

  // The restore waits far longer than the test does.
  start_program(R"(,"clipboard_restore_ms":600000)");
  other_ = start_child({VESKO_TEST_CLIENT, "field"}, env_);
  ASSERT_FALSE(front_window("vesko-test text field").empty());
  testing_support::hold_dictation_hotkey_over_tone();
  std::string typed;
  ASSERT_TRUE(wait_until([&] {
    typed += read_available(other_.stdout_fd);
    return typed.find(kDictated) != std::string::npos;
  })) << typed
      << "\n"
      << log();
  EXPECT_EQ(clipboard(), kDictated) << "the paste's own text is on the clipboard until the restore";

  quit();
  EXPECT_EQ(clipboard_taken_over(), own);
}

}  // namespace
}  // namespace vesko

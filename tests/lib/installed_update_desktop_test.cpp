// An update through the real program, as a user installed in a folder of their own meets it: a
// build with an update key (tests/lib/CMakeLists.txt makes it, its site the stand-in's on this
// build tree's port) checks its site, downloads the newer release, holds it to the key, and when
// the user clicks the tray's restart item installs both files and runs the new command; when the
// new command can't be started, both old files are put back and the program runs on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/temp_dir.h"
#include "standin/standin.h"
#include "support/child_process.h"
#include "support/tray_menu.h"
#include "updates/support/archive.h"
#include "updates/support/signing.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::poll_child;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_child;
using testing_support::wait_until;

constexpr const char* kNewVersion = "0.9.1";

// How often `needle` occurs in `text`.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class KeyedUpdate : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (display == nullptr || *display == '\0' || bus == nullptr || *bus == '\0')
      GTEST_SKIP() << "needs a display and a session bus, for the tray";
    try {
      site_ = std::make_unique<standin::Standin>(VESKO_KEYED_PORT);
    } catch (const std::exception& e) {
      FAIL() << "the keyed build's update site, port " << VESKO_KEYED_PORT
             << ", can't be served: " << e.what();
    }
    fs::create_directory(bin_);
    for (const char* name : {"vesko", "vesko-window"}) {
      fs::copy_file(fs::path(VESKO_KEYED_BUILD) / name, bin_ / name);
      fs::permissions(bin_ / name, fs::perms(0755));
    }
    old_command_ = slurp(bin_ / "vesko");
    old_part_ = slurp(bin_ / "vesko-window");
  }

  void TearDown() override {
    if (program_.pid > 0 && !poll_child(program_.pid)) {
      ::kill(program_.pid, SIGTERM);
      wait_child(program_.pid);
    }
    for (int fd : {program_.stdin_fd, program_.stdout_fd, program_.stderr_fd})
      if (fd >= 0) ::close(fd);
  }

  // Release 0.9.1 on the site, as the maker makes one: a tar of the two files, signed with the
  // build's key, the version in the signature's trusted comment.
  void publish(const std::string& command, const std::string& part) {
    standin::Release release;
    release.version = kNewVersion;
    release.notes = "Both files anew.";
    release.artifact = testing_support::update_archive(command, part);
    const fs::path tar = dir_.path() / "release.tar";
    testing_support::write_whole(tar, release.artifact);
    ASSERT_TRUE(
        testing_support::run_program({"minisign", "-S", "-q", "-s", VESKO_KEYED_SECRET_KEY, "-m",
                                      tar.string(), "-t", std::string("version:") + kNewVersion}));
    release.signature = testing_support::base64(slurp(tar.string() + ".minisig"));
    site_->publish(std::move(release));
  }

  // Starts the installed command and waits for its download of the release to pass its check,
  // which the program's first check begins some twenty seconds after the start.
  void start_and_download() {
    program_ = start_child({(bin_ / "vesko").string()},
                           testing_support::own_folders(dir_.path() / "user"));
    const std::string downloaded =
        std::string("update ") + kNewVersion + " downloaded; installs at the restart";
    ASSERT_TRUE(wait_until([&] { return log().find(downloaded) != std::string::npos; }, 120s))
        << log();
    ASSERT_EQ(count(log(), " ready on linux"), 1u) << log();
    // The manifest and the download, both from the build's own site.
    ASSERT_GE(site_->requests("GET", "/download/*").size(), 2u);
  }

  // The user's click on the tray's item, once the tray shows it.
  void click_restart() {
    const std::string item = std::string("Restart to update to ") + kNewVersion;
    ASSERT_TRUE(
        wait_until([&] { return testing_support::click_tray_item(program_.pid, item); }, 30s))
        << "no tray item \"" << item << "\"\n"
        << log();
  }

  std::string log() const {
    return slurp(dir_.path() / "user" / "state" / "com.korvenal.vesko" / "vesko.log");
  }
  fs::path running_file() const { return fs::path("/proc") / std::to_string(program_.pid) / "exe"; }

  testing_support::TempDir dir_{"vesko-keyed-update"};
  fs::path bin_ = dir_.path() / "bin";
  std::unique_ptr<standin::Standin> site_;
  testing_support::Child program_;
  std::string old_command_, old_part_;
};

TEST_F(KeyedUpdate, TheProgramInstallsBothFilesAndRestartsIntoThem) {
  // Bytes after an executable's end change nothing of how it runs, and tell the release apart.
  const std::string command = old_command_ + "release 0.9.1";
  const std::string part = old_part_ + "release 0.9.1";
  publish(command, part);
  ASSERT_NO_FATAL_FAILURE(start_and_download());
  const ino_t old_inode = inode_of(running_file());
  ASSERT_EQ(old_inode, inode_of(bin_ / "vesko-window"));
  ASSERT_NO_FATAL_FAILURE(click_restart());

  // The same process, now the new window part started by the new command.
  ASSERT_TRUE(wait_until([&] { return count(log(), " ready on linux") == 2; }, 60s)) << log();
  EXPECT_FALSE(poll_child(program_.pid).has_value());
  EXPECT_TRUE(slurp(bin_ / "vesko") == command) << "the command wasn't replaced";
  EXPECT_TRUE(slurp(bin_ / "vesko-window") == part) << "the window part wasn't replaced";
  EXPECT_EQ(inode_of(running_file()), inode_of(bin_ / "vesko-window"))
      << "the program doesn't run the new window part";
  EXPECT_TRUE(slurp(bin_ / "vesko.old") == old_command_);
  EXPECT_TRUE(slurp(bin_ / "vesko-window.old") == old_part_);
  EXPECT_EQ(inode_of(bin_ / "vesko-window.old"), old_inode);
  EXPECT_EQ(count(log(), "installing update 0.9.1"), 1u) << log();
}

TEST_F(KeyedUpdate, ACommandThatWontStartIsRolledBackWithItsWindowPartAndTheProgramRunsOn) {
  publish("not a program", old_part_ + "release 0.9.1");
  ASSERT_NO_FATAL_FAILURE(start_and_download());
  const ino_t running = inode_of(running_file());
  ASSERT_NO_FATAL_FAILURE(click_restart());

  ASSERT_TRUE(wait_until(
      [&] { return log().find("couldn't run the update's installer") != std::string::npos; }, 60s))
      << log();
  EXPECT_FALSE(poll_child(program_.pid).has_value()) << "the program ended";
  EXPECT_EQ(inode_of(running_file()), running);
  EXPECT_TRUE(slurp(bin_ / "vesko") == old_command_) << "the command wasn't restored";
  EXPECT_TRUE(slurp(bin_ / "vesko-window") == old_part_) << "the window part wasn't restored";
  EXPECT_FALSE(fs::exists(bin_ / "vesko.old") || fs::exists(bin_ / "vesko-window.old") ||
               fs::exists(bin_ / "vesko.new") || fs::exists(bin_ / "vesko-window.new"))
      << "a backup or a new file was left behind";
  EXPECT_EQ(count(log(), " ready on linux"), 1u) << log();
  // The update stays kept, and the tray offers the restart again.
  const std::string item = std::string("Restart to update to ") + kNewVersion;
  EXPECT_TRUE(wait_until([&] { return testing_support::tray_shows(program_.pid, item); }, 30s));
}

}  // namespace
}  // namespace vesko

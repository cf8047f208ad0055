// Vesko installed as a package installs it: both executables, stripped, in a folder that root
// owns, started by a user who can't write there. The test needs root (it makes the folder and the
// files of other owners) and starts Vesko as another user, uid 65534, through setpriv (the
// update tests switch to that user in a child of their own); that user needs no account. The
// executables are the ones this build made, or those in VESKO_INSTALL_FROM (the release build's
// folder, say).
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/child_process.h"
#include "updates/install.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_all;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_child;
using testing_support::wait_until;

constexpr uid_t kUser = 65534;
constexpr uid_t kStranger = 65533;

struct FileState {
  ino_t inode;
  off_t size;
  timespec modified;
};

// What is in the folder, by name, with enough to tell a rewritten file from the one installed.
std::map<std::string, FileState> listing(const fs::path& folder) {
  std::map<std::string, FileState> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0)
      out[entry.path().filename().string()] = {st.st_ino, st.st_size, st.st_mtim};
  }
  return out;
}

bool same(const std::map<std::string, FileState>& a, const std::map<std::string, FileState>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, s] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second.inode != s.inode || it->second.size != s.size ||
        it->second.modified.tv_sec != s.modified.tv_sec ||
        it->second.modified.tv_nsec != s.modified.tv_nsec)
      return false;
  }
  return true;
}

void own(const fs::path& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class Installed : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root, to make a root-owned folder and start Vesko as another user";
    const char* from_env = std::getenv("VESKO_INSTALL_FROM");
    const fs::path from =
        from_env && *from_env ? fs::path(from_env) : fs::path(VESKO_BINARY).parent_path();
    // The folder a package installs into: root's, readable by everybody.
    own(dir_.path(), 0, 0755);
    fs::create_directory(bin_);
    own(bin_, 0, 0755);
    for (const char* name : {"vesko", "vesko-window"}) {
      fs::copy_file(from / name, bin_ / name);
      own(bin_ / name, 0, 0755);
      // As distribution packaging does to every executable.
      const std::string strip = "strip " + (bin_ / name).string();
      ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
    }
    // The other user's own folders.
    fs::create_directories(home_ / "runtime");
    for (const fs::path& p : {home_, home_ / "runtime"}) own(p, kUser, 0700);
    installed_ = listing(bin_);
  }

  // The installed command run as the other user, with only its own folders in the environment.
  testing_support::Child start(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/setsid", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
        "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home_.string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
        // The user has no sound server; nothing is to start one for it.
        "PULSE_SERVER=unix:" + (home_ / "runtime" / "no-sound-server").string(), "NO_COLOR=1",
        "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "GIO_USE_VFS=local"};
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    argv.push_back((bin_ / "vesko").string());
    return start_child(argv, {});
  }

  // Runs the command as the other user to its end; its exit code and standard error.
  std::pair<int, std::string> refused() {
    auto child = start();
    ::close(child.stdin_fd);
    const std::string out = read_all(child.stdout_fd);
    const std::string errors = read_all(child.stderr_fd);
    return {wait_child(child.pid), errors};
  }

  std::string log() const { return slurp(home_ / "state" / "com.korvenal.vesko" / "vesko.log"); }

  testing_support::TempDir dir_{"vesko-installed"};
  fs::path bin_ = dir_.path() / "bin";
  fs::path home_ = dir_.path() / "user";
  std::map<std::string, FileState> installed_;
};

TEST_F(Installed, StartsAsAnotherUserAndWritesNothingBesideItself) {
  const char* display = std::getenv("DISPLAY");
  const char* xauthority = std::getenv("XAUTHORITY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  std::vector<std::string> env = {std::string("DISPLAY=") + display};
  if (xauthority && *xauthority) {
    const fs::path cookie = home_ / "Xauthority";
    fs::copy_file(xauthority, cookie);
    own(cookie, kUser, 0600);
    env.push_back("XAUTHORITY=" + cookie.string());
  }
  // A session bus of its own, as a login gives every user.
  env.insert(env.end(), {"dbus-run-session", "--"});
  auto child = start(env);
  const bool ready =
      wait_until([&] { return log().find(" ready on linux") != std::string::npos; }, 60s);
  ::kill(-child.pid, SIGKILL);
  wait_child(child.pid);
  ASSERT_TRUE(ready) << log() << read_all(child.stderr_fd);
  EXPECT_TRUE(same(listing(bin_), installed_)) << "the installed folder changed";
}

TEST_F(Installed, RefusesAWindowPartThatSomeoneElseCanChange) {
  const fs::path part = bin_ / "vesko-window";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    const char* sentence;
  } cases[] = {
      {"another user's", kStranger, 0755, "it belongs to another user (uid 65533)"},
      {"group-writable", 0, 0775, "users other than its owner can change it (mode 0775)"},
      {"writable by all", 0, 0757, "users other than its owner can change it (mode 0757)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    own(part, c.owner, c.mode);
    auto [code, errors] = refused();
    EXPECT_EQ(code, 1);
    const std::string sentence = "Vesko won't start " + part.string() + ": " + c.sentence;
    EXPECT_NE(errors.find(sentence), std::string::npos) << errors;
    EXPECT_NE(log().find(sentence), std::string::npos) << log();
  }
  own(part, 0, 0755);
  EXPECT_TRUE(same(listing(bin_), installed_)) << "the installed folder changed";
}

TEST_F(Installed, AMissingWindowPartIsNamed) {
  fs::remove(bin_ / "vesko-window");
  auto [code, errors] = refused();
  EXPECT_EQ(code, 1);
  const std::string sentence = "Vesko can't start: its window application " +
                               (bin_ / "vesko-window").string() + " is missing.";
  EXPECT_NE(errors.find(sentence), std::string::npos) << errors;
  EXPECT_NE(log().find(sentence), std::string::npos) << log();
  EXPECT_EQ(listing(bin_).size(), 1u) << "something was written beside the command";
}

// An update as the running program installs it, by the user who installed Vesko in a folder of
// their own: the real installer with the real executables, which the new command then starts.
class UpdatedByTheUser : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    if (IsSkipped()) return;
    for (const fs::path& p : {bin_, bin_ / "vesko", bin_ / "vesko-window"}) own(p, kUser, 0755);
    old_command_ = slurp(bin_ / "vesko");
    old_part_ = slurp(bin_ / "vesko-window");
  }

  // A tar of the two files, as a release is made.
  std::string archive_of(const std::string& command, const std::string& part) {
    const fs::path in = dir_.path() / "release";
    fs::create_directories(in);
    std::ofstream(in / "vesko", std::ios::binary) << command;
    std::ofstream(in / "vesko-window", std::ios::binary) << part;
    const fs::path out = dir_.path() / "release.tar";
    const std::string tar =
        "tar -cf " + out.string() + " -C " + in.string() + " vesko vesko-window";
    EXPECT_EQ(std::system(tar.c_str()), 0) << tar;
    return slurp(out);
  }

  // Installs `archive` as the other user and executes the new command, in a child of this
  // process; its pid.
  pid_t install(const std::string& archive) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::setsid();
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0)
      ::_exit(90);
    // The user's own folders; no session bus, so no keyring: the start shows the sign-in.
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"},
                                    {"XDG_DATA_HOME", "data"},
                                    {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_STATE_HOME", "state"},
                                    {"XDG_RUNTIME_DIR", "runtime"}})
      ::setenv(name, (home_ / sub).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (home_ / "no-sound-server").string()).c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const updates::UpdaterError failed =
        updates::install_and_exec(bin_ / "vesko", updates::DownloadedUpdate{"0.9.1", archive}, {});
    std::fprintf(stderr, "%s\n", failed.text.c_str());
    ::_exit(failed.text.find("could not be restored") == std::string::npos ? 3 : 4);
  }

  std::string old_command_, old_part_;
};

TEST_F(UpdatedByTheUser, AnUpdateReplacesBothFilesAndTheNewOneStarts) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  if (const char* xauthority = std::getenv("XAUTHORITY"); xauthority && *xauthority) {
    const fs::path cookie = home_ / "Xauthority";
    fs::copy_file(xauthority, cookie);
    own(cookie, kUser, 0600);
    ::setenv("XAUTHORITY", cookie.c_str(), 1);  // for the child, before it starts
  }
  // Bytes after an executable's end change nothing of how it runs, and tell the release apart.
  const std::string command = old_command_ + "release 0.9.1";
  const std::string part = old_part_ + "release 0.9.1";
  const pid_t child = install(archive_of(command, part));
  const bool ready =
      wait_until([&] { return log().find(" ready on linux") != std::string::npos; }, 60s);
  ::kill(-child, SIGKILL);
  wait_child(child);
  ASSERT_TRUE(ready) << log();
  EXPECT_TRUE(slurp(bin_ / "vesko") == command) << "the command wasn't replaced";
  EXPECT_TRUE(slurp(bin_ / "vesko-window") == part) << "the window part wasn't replaced";
  EXPECT_TRUE(slurp(bin_ / "vesko.old") == old_command_);
  EXPECT_TRUE(slurp(bin_ / "vesko-window.old") == old_part_);
}

TEST_F(UpdatedByTheUser, ACommandThatWontStartIsRolledBackWithItsWindowPart) {
  const pid_t child = install(archive_of("not a program", old_part_ + "release 0.9.1"));
  EXPECT_EQ(wait_child(child), 3);
  EXPECT_TRUE(slurp(bin_ / "vesko") == old_command_) << "the command wasn't restored";
  EXPECT_TRUE(slurp(bin_ / "vesko-window") == old_part_) << "the window part wasn't restored";
  EXPECT_EQ(listing(bin_).size(), 2u) << "a backup or a new file was left behind";
}

}  // namespace
}  // namespace vesko

#include "updates/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/temp_dir.h"
#include "support/signing.h"

namespace vesko::updates {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole;
using testing_support::TempDir;
using testing_support::write_whole;

// An installed program: "vesko" in a folder of its own, executable.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    write_whole(exe_, "old program");
    ASSERT_EQ(::chmod(exe_.c_str(), 0751), 0);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  TempDir dir_{"vesko-install"};
  fs::path exe_ = dir_ / "vesko";
};

TEST_F(Installed, TheNewProgramTakesThePlaceAndTheOldOneIsKept) {
  ASSERT_TRUE(swap_in_executable(exe_, "new program").ok());
  EXPECT_EQ(read_whole(exe_), "new program");
  EXPECT_EQ(mode_of(exe_), 0751u);
  EXPECT_EQ(read_whole(backup_path(exe_)), "old program");
  EXPECT_EQ(entries(), (std::vector<std::string>{"vesko", "vesko.old"}));

  // A later update replaces the backup of the one before.
  ASSERT_TRUE(swap_in_executable(exe_, "newer program").ok());
  EXPECT_EQ(read_whole(exe_), "newer program");
  EXPECT_EQ(read_whole(backup_path(exe_)), "new program");
}

TEST_F(Installed, AFailedSwapLeavesTheProgramAsItWas) {
  // A backup place that can't be cleared.
  fs::create_directories(backup_path(exe_) / "in-the-way");
  auto swapped = swap_in_executable(exe_, "new program");
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error().kind, UpdateErrorKind::file_system);
  EXPECT_EQ(read_whole(exe_), "old program");
  EXPECT_EQ(entries(), (std::vector<std::string>{"vesko", "vesko.old"}));

  auto missing = swap_in_executable(dir_ / "gone", "new program");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, UpdateErrorKind::file_system);
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(Installed, AProgramThatWontStartIsPutBack) {
  std::vector<std::string> seen_args;
  auto failing_exec = [&](const fs::path& program, const std::vector<std::string>& args) {
    EXPECT_EQ(program, exe_);
    EXPECT_EQ(read_whole(program), "new program");
    seen_args = args;
    return ENOEXEC;
  };
  UpdaterError error = install_and_exec(exe_, DownloadedUpdate{"0.9.1", "new program"},
                                        {"--autostart"}, failing_exec);
  EXPECT_EQ(error.kind, UpdateErrorKind::other);
  EXPECT_NE(error.text.find("Exec format error"), std::string::npos) << error.text;
  EXPECT_EQ(seen_args, std::vector<std::string>{"--autostart"});
  EXPECT_EQ(read_whole(exe_), "old program");
  EXPECT_EQ(entries(), std::vector<std::string>{"vesko"});
}

TEST_F(Installed, WithoutABackupNothingCanBePutBack) {
  auto restored = restore_backup(exe_);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().kind, UpdateErrorKind::file_system);
  EXPECT_NE(restored.error().text.find("could not be restored"), std::string::npos);
}

// The real exec, in a child process: the new program runs in its place with the arguments.
TEST_F(Installed, TheProcessBecomesTheNewProgram) {
  const fs::path out = dir_ / "ran";
  // It also tells whether a descriptor the old process held open came along.
  const std::string script =
      "#!/bin/sh\n[ -e /proc/$$/fd/57 ] && held=open || held=closed\n"
      "echo \"$0 $* fd:$held\" > '" +
      out.string() + "'\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 57);  // like a lock file opened without O_CLOEXEC
    UpdaterError e = install_and_exec(exe_, DownloadedUpdate{"0.9.1", script}, {"--hotkey", "x y"});
    ::_exit(e.kind == UpdateErrorKind::other ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_whole(out), exe_.string() + " --hotkey x y fd:closed\n");
  EXPECT_EQ(read_whole(backup_path(exe_)), "old program");
}

TEST(RunningExecutable, IsTheTestProgramItself) {
  auto exe = running_executable();
  ASSERT_TRUE(exe.ok()) << exe.error().text;
  EXPECT_EQ(exe->filename(), "test_updates_install_test");
}

}  // namespace
}  // namespace vesko::updates

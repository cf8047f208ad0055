/*
 * Exercises the swap of an installed pair of programs on real files in a temporary folder.
 * swap_in_program puts new contents in place and leaves the old ones under backup_path, and
 * restore_backup moves those back. install_and_exec goes from archive bytes through the swap to an
 * exec, and undoes the swap when the exec returns. Two tests pass a callable as the exec, so its
 * result can be chosen, and one runs the real exec in a forked child. The folder's listing is
 * compared along with the contents, so that leftover files show up as well.
 */
#include "updates/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "common/temp_dir.h"
#include "support/archive.h"
#include "support/signing.h"

namespace vesko::updates {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole;
using testing_support::TempDir;
using testing_support::write_whole;

// An installed program: "vesko" and "vesko-window" in a folder of their own, executable.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    write_whole(exe_, "old program");
    write_whole(part_, "old window part");
    // The two modes differ from each other, so the swap test can tell that each new file took over
    // the mode of the one it replaces.
    ASSERT_EQ(::chmod(exe_.c_str(), 0751), 0);
    ASSERT_EQ(::chmod(part_.c_str(), 0750), 0);
  }
  // Sorted because directory_iterator gives no fixed order. '-' sorts before '.', which is why
  // vesko-window.old comes ahead of vesko.old in the expected lists.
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
  // The two installed files' contents, command first.
  std::pair<std::string, std::string> installed() const {
    return {read_whole(exe_), read_whole(part_)};
  }
  // Must stay ahead of exe_ and part_, whose initializers use it: members are initialized in the
  // order of declaration.
  TempDir dir_{"vesko-install"};
  fs::path exe_ = dir_ / "vesko";
  fs::path part_ = dir_ / "vesko-window";
  const std::vector<std::string> just_the_pair_ = {"vesko", "vesko-window"};
};

using Pair = std::pair<std::string, std::string>;

TEST_F(Installed, TheNewPairTakesThePlaceAndTheOldOneIsKept) {
  ASSERT_TRUE(swap_in_program(exe_, {"new program", "new window part"}).ok());
  EXPECT_EQ(installed(), Pair("new program", "new window part"));
  EXPECT_EQ(mode_of(exe_), 0751u);
  EXPECT_EQ(mode_of(part_), 0750u);
  EXPECT_EQ(read_whole(backup_path(exe_)), "old program");
  EXPECT_EQ(read_whole(backup_path(part_)), "old window part");
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"vesko", "vesko-window", "vesko-window.old", "vesko.old"}));

  // A later update replaces the backups of the one before.
  ASSERT_TRUE(swap_in_program(exe_, {"newer program", "newer window part"}).ok());
  EXPECT_EQ(installed(), Pair("newer program", "newer window part"));
  EXPECT_EQ(read_whole(backup_path(exe_)), "new program");
  EXPECT_EQ(read_whole(backup_path(part_)), "new window part");

  // The roll-back puts both back.
  ASSERT_TRUE(restore_backup(exe_).ok());
  EXPECT_EQ(installed(), Pair("new program", "new window part"));
  EXPECT_EQ(entries(), just_the_pair_);
}

TEST_F(Installed, AFailedSwapLeavesBothAsTheyWere) {
  // In the first four cases a folder with something in it stands where a file has to be removed or
  // written, so the step fails whichever user runs the test; taking away write permission would
  // not stop root. `left` is the exact listing expected afterwards, with the obstacle itself but
  // no half-finished file.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> left;
  } cases[] = {
      {"the window part's backup can't be cleared",
       [&] { fs::create_directories(backup_path(part_) / "in-the-way"); },
       {"vesko", "vesko-window", "vesko-window.old"}},
      {"the command's backup can't be cleared",
       [&] { fs::create_directories(backup_path(exe_) / "in-the-way"); },
       {"vesko", "vesko-window", "vesko.old"}},
      {"the new command can't be written",
       [&] { fs::create_directories(dir_ / "vesko.new" / "in-the-way"); },
       {"vesko", "vesko-window", "vesko.new"}},
      {"the command can't be replaced",
       [&] {
         fs::remove(exe_);
         fs::create_directories(exe_ / "in-the-way");
       },
       {"vesko", "vesko-window"}},
      {"no window part is installed", [&] { fs::remove(part_); }, {"vesko"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Taken after arrange(), since some cases remove or replace an installed file and the swap has
    // to leave that state, not the one from SetUp.
    const Pair before = installed();
    auto swapped = swap_in_program(exe_, {"new program", "new window part"});
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().kind, UpdateErrorKind::file_system);
    EXPECT_EQ(installed(), before);
    EXPECT_EQ(entries(), c.left);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    // GoogleTest runs SetUp once for the whole test, so the loop has to put the pair back itself
    // for the next case.
    SetUp();
  }
}

TEST_F(Installed, APairThatWontStartIsPutBack) {
  std::vector<std::string> seen_args;
  // Called in place of the exec, at a point where the new pair must already be installed. The
  // returned ENOEXEC is what becomes "Exec format error" in the text checked below.
  auto failing_exec = [&](const fs::path& program, const std::vector<std::string>& args) {
    EXPECT_EQ(program, exe_);
    EXPECT_EQ(installed(), Pair("new program", "new window part"));
    seen_args = args;
    return ENOEXEC;
  };
  const DownloadedUpdate update{"0.9.1",
                                testing_support::update_archive("new program", "new window part")};
  UpdaterError error = install_and_exec(exe_, update, {"--autostart"}, failing_exec);
  EXPECT_EQ(error.kind, UpdateErrorKind::other);
  EXPECT_NE(error.text.find("Exec format error"), std::string::npos) << error.text;
  EXPECT_EQ(seen_args, std::vector<std::string>{"--autostart"});
  EXPECT_EQ(installed(), Pair("old program", "old window part"));
  EXPECT_EQ(entries(), just_the_pair_);
}

TEST_F(Installed, AnArchiveWithoutThePairChangesNothing) {
  bool ran = false;
  auto exec = [&](const fs::path&, const std::vector<std::string>&) {
    ran = true;
    return 0;
  };
  // The archive is refused before the swap, so there are neither backups to put back nor a program
  // to run.
  UpdaterError error = install_and_exec(
      exe_, DownloadedUpdate{"0.9.1", testing_support::tar_of({{"vesko", "new program"}})}, {},
      exec);
  EXPECT_NE(error.text.find("holds no vesko-window"), std::string::npos) << error.text;
  EXPECT_FALSE(ran);
  EXPECT_EQ(installed(), Pair("old program", "old window part"));
  EXPECT_EQ(entries(), just_the_pair_);
}

TEST_F(Installed, WithoutBackupsNothingCanBePutBack) {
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
  const std::string archive = testing_support::update_archive(script, "new window part");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 57);  // like a lock file opened without O_CLOEXEC
    // A successful exec does not come back, so the child reaches _exit only on failure: 3 for an
    // error of kind other, 4 for the rest. _exit also keeps the child from running the test
    // program's exit handlers a second time.
    UpdaterError e =
        install_and_exec(exe_, DownloadedUpdate{"0.9.1", archive}, {"--hotkey", "x y"});
    ::_exit(e.kind == UpdateErrorKind::other ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 is the exit status of the script that replaced the child, as neither failure path gives it.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_whole(out), exe_.string() + " --hotkey x y fd:closed\n");
  EXPECT_EQ(read_whole(part_), "new window part");
  EXPECT_EQ(read_whole(backup_path(exe_)), "old program");
  EXPECT_EQ(read_whole(backup_path(part_)), "old window part");
}

TEST(RunningExecutable, IsTheTestProgramItself) {
  auto exe = running_executable();
  ASSERT_TRUE(exe.ok()) << exe.error().text;
  EXPECT_EQ(exe->filename(), "test_updates_install_test");
}

}  // namespace
}  // namespace vesko::updates

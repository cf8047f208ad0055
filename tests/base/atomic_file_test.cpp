#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
 protected:
  // Everything in the folder, so a leftover temporary shows.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing_support::TempDir dir_{"vesko-atomic"};
};

TEST_F(AtomicFile, WritesAndReplacesKeepingPermissions) {
  fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"a\":1}").ok());
  EXPECT_EQ(*read_file(target), "{\"a\":1}");

  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string("\0binary\xff", 8)).ok());
  EXPECT_EQ(*read_file(target), std::string("\0binary\xff", 8));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A named temporary left by a crash is replaced, and gone afterwards.
  std::ofstream(dir_ / "settings.json.tmp") << "stale stale stale";
  ASSERT_TRUE(write_file_atomic(target, "", dir_ / "settings.json.tmp").ok());
  EXPECT_EQ(*read_file(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// What a person reads after "Couldn't save ...: ": words for the common failures, the system's
// text without its number for the rest, and a text that carries no system error as it is.
TEST(OsFailureReason, ReadsTheSystemErrorOfAText) {
  const std::pair<std::string, std::string> cases[] = {
      {os_error_text(ENOSPC), "the disk is full"},
      {"Creating x: " + os_error_text(EACCES), "Vesko doesn't have permission"},
      {os_error_text(EISDIR), "a folder is where the file belongs"},
      {os_error_text(ENAMETOOLONG), "file name too long"},
      // The library's own texts for a full or failing disk read as the system's would.
      {"database or disk is full", "the disk is full"},
      {"inserting a row: disk I/O error", "the disk reported an error"},
      {"no such table: notes", "no such table: notes"},
      {"odd (os error 2x)", "odd (os error 2x)"},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(os_failure_reason(text), reason) << text;
}

TEST_F(AtomicFile, FailuresLeaveTheTargetAndNoTemporary) {
  auto missing = write_file_atomic(dir_ / "no-such-folder" / "x.md", "text");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The rename fails over a folder that has something in it: the temporary must go.
  fs::create_directories(dir_ / "busy" / "inside");
  auto over_folder = write_file_atomic(dir_ / "busy", "text");
  ASSERT_FALSE(over_folder.ok());
  EXPECT_NE(over_folder.error().find("(os error"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"busy"});
  EXPECT_TRUE(fs::is_directory(dir_ / "busy" / "inside"));

  // A symlink as the named temporary is refused rather than followed.
  std::ofstream(dir_ / "precious") << "keep";
  fs::create_symlink(dir_ / "precious", dir_ / "link.tmp");
  EXPECT_FALSE(write_file_atomic(dir_ / "out", "x", dir_ / "link.tmp").ok());
  EXPECT_EQ(*read_file(dir_ / "precious"), "keep");
}

TEST_F(AtomicFile, ExclusiveCreationAndNoReplaceMove) {
  auto first = create_exclusive(dir_ / "note.md");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->valid());
  auto second = create_exclusive(dir_ / "note.md");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "File exists (os error 17)");

  std::ofstream(dir_ / "a") << "A";
  std::ofstream(dir_ / "b") << "B";
  auto refused = rename_noreplace(dir_ / "a", dir_ / "b");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "File exists (os error 17)");
  EXPECT_EQ(*read_file(dir_ / "a"), "A");
  EXPECT_EQ(*read_file(dir_ / "b"), "B");

  ASSERT_TRUE(rename_noreplace(dir_ / "a", dir_ / "c").ok());
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(*read_file(dir_ / "c"), "A");

  auto gone = read_file(dir_ / "nothing");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vesko

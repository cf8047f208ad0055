// The command's carried window part, made by the build's own tool so that the two halves of the
// format are checked against each other.
#include "lib/window_part.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using testing_support::slurp;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

void tool(const std::string& words) {
  const std::string line =
      "python3 " VESKO_SOURCE_DIR "/tools/carry_window_part.py " + words + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class WindowPart : public testing::Test {
 protected:
  // A sealed window part with `body`, carried by the command; returns the sealed bytes.
  std::string carry(const std::string& body) {
    const fs::path built = dir_.path() / "built-window";
    write_file(built, body);
    tool("seal " + built.string());
    tool("carry " + command_.string() + " " + built.string());
    return slurp(built);
  }

  testing_support::TempDir dir_{"vesko-window-part"};
  fs::path command_ = dir_.path() / "vesko";
  fs::path part_ = dir_.path() / "vesko-window";
};

TEST_F(WindowPart, WrittenWhenMissingOrAnotherBuildsAndLeftWhenCurrent) {
  write_file(command_, "command's own code");
  const std::string first = carry("window part, first build");
  // Carrying again replaces the carried part instead of stacking a second one behind it.
  const std::string second = carry("window part, second build");
  EXPECT_EQ(slurp(command_).find("first build"), std::string::npos);

  ASSERT_TRUE(ensure_window_part(command_, part_).ok());
  EXPECT_EQ(slurp(part_), second);
  struct stat st;
  ASSERT_EQ(stat(part_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u) << "the window part must be executable";

  // The current copy is kept as it is, file and all.
  const ino_t inode = st.st_ino;
  ASSERT_TRUE(ensure_window_part(command_, part_).ok());
  ASSERT_EQ(stat(part_.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);

  // A copy of another build (what an update leaves) is replaced, and so is one with no digest.
  for (const std::string& other : {first, std::string("an unsealed window part")}) {
    write_file(part_, other);
    ASSERT_TRUE(ensure_window_part(command_, part_).ok());
    EXPECT_EQ(slurp(part_), second);
  }
  // No temporary file is left beside them.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_TRUE(entry.path() == command_ || entry.path() == part_ ||
                entry.path().filename() == "built-window")
        << "left behind: " << entry.path();
}

TEST_F(WindowPart, ACommandCarryingNoneLeavesTheCopyBesideIt) {
  write_file(command_, "a build that installs no updates");
  write_file(part_, "the window part built beside it");
  ASSERT_TRUE(ensure_window_part(command_, part_).ok());
  EXPECT_EQ(slurp(part_), "the window part built beside it");
}

TEST_F(WindowPart, ADamagedCommandIsAnErrorAndChangesNothing) {
  write_file(command_, "command");
  carry("window part");
  std::string bytes = slurp(command_);
  // The length says more than the file holds: cut away the start of the carried part.
  write_file(command_, bytes.substr(bytes.find("window part") + 3));
  write_file(part_, "old window part");
  auto done = ensure_window_part(command_, part_);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("damaged"), std::string::npos) << done.error();
  EXPECT_EQ(slurp(part_), "old window part");
}

}  // namespace
}  // namespace vesko

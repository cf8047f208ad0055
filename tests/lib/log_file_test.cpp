/*
 * Opens the log through open_log_file with a made-up environment and checks what is then on disk.
 * One test seeds vesko.log at sizes around kLogRolloverBytes, writes five bytes through the
 * returned descriptor and reads the file sizes back; the other makes the state folder or the log's
 * place unusable and expects no descriptor.
 */
#include "lib/log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

class LogFile : public testing::Test {
 protected:
  // The returned lookup owns its map, so it stays valid after this call; a name not in the map
  // reads as unset, whatever the real environment holds.
  Getenv env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  testing_support::TempDir root_{"vesko-logfile"};
};

TEST_F(LogFile, RollsOverOnlyPastTheLimit) {
  struct Case {
    std::optional<std::uintmax_t> existing;  // size of vesko.log before start
    bool older_old;                          // a vesko.log.old from an earlier rollover
    bool moved;
  } cases[] = {
      {std::nullopt, false, false},
      {0, false, false},
      {kLogRolloverBytes - 1, false, false},
      {kLogRolloverBytes, true, false},  // exactly the limit stays and is appended to
      {kLogRolloverBytes + 1, false, true},
      {kLogRolloverBytes + 1, true, true},  // replaces the older copy
  };
  for (const auto& c : cases) {
    fs::path folder = root_ / "state" / "com.korvenal.vesko";
    // Each case starts without the previous one's files, or a leftover vesko.log.old would break
    // the exists check below.
    fs::remove_all(root_ / "state");
    if (c.existing) {
      fs::create_directories(folder);
      std::ofstream(folder / "vesko.log") << std::string(*c.existing, 'x');
    }
    // Set only in rows that also have an existing size, since the folder is made only for those.
    if (c.older_old) std::ofstream(folder / "vesko.log.old") << "older";

    auto fd = open_log_file(
        env({{"HOME", "/nonexistent"}, {"XDG_STATE_HOME", (root_ / "state").string()}}));
    ASSERT_TRUE(fd.has_value());
    ASSERT_EQ(write(fd->get(), "line\n", 5), 5);
    fd.reset();

    std::uintmax_t before = c.existing.value_or(0);
    std::string label = "size " + std::to_string(before);
    if (c.moved) {
      // The older copy held 5 bytes, so a size of kLogRolloverBytes + 1 here shows it was
      // replaced, not kept or appended to.
      EXPECT_EQ(fs::file_size(folder / "vesko.log.old"), before) << label;
      EXPECT_EQ(fs::file_size(folder / "vesko.log"), 5u) << label;
    } else {
      EXPECT_EQ(fs::file_size(folder / "vesko.log"), before + 5) << label;
      EXPECT_EQ(fs::exists(folder / "vesko.log.old"), c.older_old) << label;
    }
  }
}

TEST_F(LogFile, NothingWhenTheFolderIsUnavailable) {
  // With neither XDG_STATE_HOME nor HOME there is nothing to derive a folder from.
  EXPECT_FALSE(open_log_file(env({})).has_value());
  std::ofstream(root_ / "a-file") << "x";
  EXPECT_FALSE(open_log_file(env({{"XDG_STATE_HOME", (root_ / "a-file").string()}})).has_value());
  // The log file's place taken by a folder.
  fs::create_directories(root_ / "s" / "com.korvenal.vesko" / "vesko.log");
  EXPECT_FALSE(open_log_file(env({{"XDG_STATE_HOME", (root_ / "s").string()}})).has_value());
  // Default folder under HOME, created with its parents.
  auto fd = open_log_file(env({{"HOME", (root_ / "home").string()}}));
  EXPECT_TRUE(fd.has_value());
  EXPECT_TRUE(fs::exists(root_ / "home" / ".local" / "state" / "com.korvenal.vesko" / "vesko.log"));
}

}  // namespace
}  // namespace vesko

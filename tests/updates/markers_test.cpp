/*
 * Checks how marker files left in a folder are read: taking one reports it and deletes it, so a
 * second take finds nothing. The quiet start also depends on the marker's age, and the reopened
 * window raises a flag for the caller.
 */
#include "updates/markers.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesko::updates {
namespace {

namespace fs = std::filesystem;

class MarkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesko-markers-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The age is set through the file's modification time; a negative age puts it in the future.
  void touch(const char* name, std::chrono::seconds age) {
    std::ofstream(dir_ / name) << "";
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - age);
  }
  fs::path dir_;
};

TEST_F(MarkersTest, StartQuietlyCountsOnlyWhileFreshNeverFromTheFutureAndIsAlwaysDeleted) {
  struct Case {
    std::chrono::seconds age;
    bool expected;
  };
  // 599 and 601 bracket the age limit, and -60 shows that even a slightly future time doesn't
  // count.
  for (const Case& c :
       {Case{std::chrono::seconds(5), true}, Case{std::chrono::seconds(599), true},
        Case{std::chrono::seconds(601), false}, Case{std::chrono::seconds(-60), false},
        Case{std::chrono::seconds(-86400), false}}) {
    touch(kStartQuietlyMarker, c.age);
    EXPECT_EQ(take_start_quietly(dir_), c.expected) << c.age.count();
    EXPECT_FALSE(fs::exists(dir_ / kStartQuietlyMarker));
  }
  EXPECT_FALSE(take_start_quietly(dir_));
}

TEST_F(MarkersTest, ReopenWindowSetsTheCameBackFlagOnce) {
  std::atomic<bool> came_back{false};
  EXPECT_FALSE(take_reopen_window(dir_, came_back));
  EXPECT_FALSE(came_back);
  touch(kReopenWindowMarker, std::chrono::seconds(0));
  EXPECT_TRUE(take_reopen_window(dir_, came_back));
  EXPECT_TRUE(came_back);
  EXPECT_FALSE(take_reopen_window(dir_, came_back));
}

}  // namespace
}  // namespace vesko::updates

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>

#include "common/temp_dir.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::own_folders;
using testing_support::poll_child;
using testing_support::start_child;
using testing_support::wait_child;

// Starts the window application with every folder in a temporary place, a log file just past
// the rollover limit already there, and watches what it does with the log.
TEST(StartUp, RollsTheLogOverAndKeepsRunning) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";

  testing_support::TempDir root("vesko-start");
  fs::path logs = root / "state" / "com.korvenal.vesko";
  fs::create_directories(logs);
  std::ofstream(logs / "vesko.log") << std::string(5'242'881, 'x');

  auto child = start_child({VESKO_BINARY}, own_folders(root.path()));
  close(std::exchange(child.stdin_fd, -1));

  // The new log file appears once logging is set up; the old one has been moved aside.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::optional<int> ended;
  while (!fs::exists(logs / "vesko.log.old") && std::chrono::steady_clock::now() < deadline) {
    if ((ended = poll_child(child.pid))) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(ended.has_value()) << "vesko ended with " << *ended;
  ASSERT_TRUE(fs::exists(logs / "vesko.log.old"));
  EXPECT_EQ(fs::file_size(logs / "vesko.log.old"), 5'242'881u);

  // Lines that reach the file are plain: time, level, target, message.
  std::regex layout(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d +[A-Z]+ vesko_lib(::\w+)*: .*)");
  for (int i = 0; i < 100 && !poll_child(child.pid); ++i) {
    std::ifstream in(logs / "vesko.log");
    std::string line;
    if (std::getline(in, line)) {
      EXPECT_TRUE(std::regex_match(line, layout)) << line;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(poll_child(child.pid).has_value()) << "the event loop should still be running";
  EXPECT_LT(fs::file_size(logs / "vesko.log"), 5'242'881u);

  testing_support::end_child(child);
}

}  // namespace
}  // namespace vesko

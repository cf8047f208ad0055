#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using testing_support::own_folders;
using testing_support::read_all;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_child;

class McpMode : public testing::Test {
 protected:
  void SetUp() override { env_ = own_folders(root_.path()); }

  testing_support::TempDir root_{"vesko-mcp-e2e"};
  std::map<std::string, std::string> env_;
};

TEST_F(McpMode, ExtraArgumentsAreAUsageError) {
  auto child = start_child({VESKO_BINARY, "mcp", "anything", "else"}, env_);
  close(child.stdin_fd);
  std::string out = read_all(child.stdout_fd);
  std::string err = read_all(child.stderr_fd);
  EXPECT_EQ(wait_child(child.pid), 2);
  EXPECT_EQ(err, "vesko mcp takes no arguments (got anything). Usage: vesko mcp\n");
  EXPECT_EQ(out, "");
  // The server mode sets no logging up, so it leaves no log file.
  EXPECT_FALSE(fs::exists(root_ / "state" / "com.korvenal.vesko"));
}

TEST_F(McpMode, EndsWhenItsInputEnds) {
  auto child = start_child({VESKO_BINARY, "mcp"}, env_);
  ASSERT_EQ(write(child.stdin_fd, "{}\n", 3), 3);
  close(child.stdin_fd);
  std::string out = read_all(child.stdout_fd);
  std::string err = read_all(child.stderr_fd);
  EXPECT_EQ(wait_child(child.pid), 0);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(root_ / "state" / "com.korvenal.vesko"));
}

// An assistant starts the server for every conversation, so it must not pay for the window
// application: none of the desktop libraries is mapped while it answers.
TEST_F(McpMode, AnswersWithoutLoadingTheDesktopLibraries) {
  auto child = start_child({VESKO_BINARY, "mcp"}, env_);
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                              "\n";
  ASSERT_EQ(write(child.stdin_fd, request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char c;
  while (answer.find('\n') == std::string::npos && read(child.stdout_fd, &c, 1) == 1) answer += c;
  EXPECT_NE(answer.find(R"("tools":[)"), std::string::npos) << answer;

  const std::string maps = slurp("/proc/" + std::to_string(child.pid) + "/maps");
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << "maps of a running server expected";
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                              "libgst", "libpulse", "libsecret", "libayatana"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";

  close(child.stdin_fd);
  read_all(child.stdout_fd);
  EXPECT_EQ(read_all(child.stderr_fd), "");
  EXPECT_EQ(wait_child(child.pid), 0);
}

}  // namespace
}  // namespace vesko

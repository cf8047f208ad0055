#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/temp_dir.h"
#include "store/history.h"
#include "store/library.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using testing_support::own_folders;
using testing_support::read_all;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_child;
using testing_support::wait_until;

// Writes one request line and reads the server's answer line; "" when the server ends first.
std::string ask(const testing_support::Child& child, const std::string& request) {
  const std::string line = request + "\n";
  if (write(child.stdin_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "";
  std::string answer;
  char c;
  while (answer.find('\n') == std::string::npos && read(child.stdout_fd, &c, 1) == 1) answer += c;
  return answer;
}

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
  const std::string answer = ask(child, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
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

// Ending must not wait for the write-ahead log to be copied into a large library, yet a log
// that still holds text a change cleared (its checkpoint was kept from finishing by a reader)
// must not outlive the server when nothing else has the library open.
TEST_F(McpMode, ExitLeavesAnOrdinaryLogButClearsOneHoldingClearedText) {
  const fs::path data = root_ / "data" / "com.korvenal.vesko";
  const fs::path config = root_ / "config" / "com.korvenal.vesko";
  fs::create_directories(config);
  std::ofstream(config / "settings.json") << R"({"mcp_enabled":true})";
  std::int64_t id = 0;
  {
    store::History history((data / "history.db").string());
    Note note;
    note.title = "Planning";
    note.segments = {Segment{"we keep the old plan", 0.0, 1.0, std::string("Ana")}};
    auto inserted = store::insert_note(history, note);
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    id = *inserted;
    ASSERT_TRUE(history.checkpoint().ok());
  }
  const fs::path wal = data / "history.db-wal";
  auto wal_bytes = [&] { return fs::exists(wal) ? fs::file_size(wal) : 0; };
  auto call = [&](const std::string& tool, const std::string& args) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":{"note_id":)" + std::to_string(id) + args + "}}}";
  };
  // One request, its answer read, then `before_close` while the server still runs.
  auto session = [&](const std::string& request, const std::function<void()>& before_close) {
    auto child = start_child({VESKO_BINARY, "mcp"}, env_);
    const std::string answer = ask(child, request);
    EXPECT_NE(answer.find(R"("isError":false)"), std::string::npos) << answer;
    // Once it waits in read(0, ...) again, the server has done all it does after a request.
    const std::string syscall = "/proc/" + std::to_string(child.pid) + "/syscall";
    EXPECT_TRUE(wait_until([&] { return slurp(syscall).starts_with("0 0x0 "); }));
    before_close();
    close(child.stdin_fd);
    read_all(child.stdout_fd);
    EXPECT_EQ(wait_child(child.pid), 0);
  };

  session(call("add_tag", R"(,"tag":"budget")"), [] {});
  EXPECT_GT(wal_bytes(), 0u) << "the exit copied the log into the library";
  {
    store::History reader((data / "history.db").string());
    auto note = store::get_note(reader, id);
    ASSERT_TRUE(note.ok() && *note);
    EXPECT_EQ((*note)->tags, std::vector<std::string>{"budget"});
    ASSERT_TRUE(reader.checkpoint().ok());
  }

  // A reader's snapshot keeps the bookmark's checkpoint from finishing; it has gone by the
  // time the server ends.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data / "history.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN; SELECT count(*) FROM notes;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  session(call("add_bookmark", R"(,"at_seconds":0.5)"), [&] {
    EXPECT_GT(wal_bytes(), 0u);
    sqlite3_close(raw);
  });
  EXPECT_EQ(wal_bytes(), 0u) << "a log holding cleared text outlived the server";
}

}  // namespace
}  // namespace vesko

// The real executable as an assistant starts it: `vesko mcp` with its folders moved to a
// private place, lines written to its standard input and its replies read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp_fixture.h"
#include "store/library.h"

namespace vesko::mcp::testing {
namespace {

// What one run of the program left behind: the exit status, or 128 plus the signal's number if a
// signal ended it, and everything it wrote to its two outputs.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads until end of file, which on a pipe comes only once every copy of the write end is closed.
// An interrupted read is tried again; another error ends the text like end of file does.
std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return s;
}

// Runs the binary with exactly `env`, feeding `input` and closing it.
Outcome run_binary(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) ADD_FAILURE() << "pipe";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child's own copy of in[1] has to go as well: while it stayed open, standard input would
    // never reach its end and the server would wait for more lines.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<std::string> words = {VESKO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of `words`, so that vector must be complete before they
    // are taken; the same goes for `pairs` below.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& [k, v] : env) pairs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& p : pairs) envp.push_back(p.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails. _exit leaves without running the test process's exit handlers
    // or flushing its copied output buffers a second time.
    _exit(127);
  }
  // The parent gives up the child's ends. With out[1] or err[1] still open here, the reader
  // threads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Outcome run;
  // Both outputs are drained while the input is still being written. Otherwise a child blocked on
  // a full output pipe would stop reading, and the write loop below would block with it.
  std::thread reader([&] { run.out = read_all(out[0]); });
  std::thread err_reader([&] { run.err = read_all(err[0]); });
  std::size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Ends the child's input, and must come before the joins: the readers finish only when the child
  // closes its outputs.
  close(in[1]);
  reader.join();
  err_reader.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, a child ended by SIGTERM, signal 15, gives 143.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

class McpBinary : public ::testing::Test {
 protected:
  // Only the config folder is made. The data folder is left to the test or the program, so a test
  // can tell whether a run created a library.
  McpBinary() {
    std::filesystem::create_directories(config());
    env = {{"HOME", (dir / "home").string()},
           {"XDG_CONFIG_HOME", (dir / "config").string()},
           {"XDG_DATA_HOME", (dir / "data").string()},
           {"PATH", "/usr/bin:/bin"}};
  }
  std::filesystem::path config() const { return dir / "config" / "com.korvenal.vesko"; }
  std::filesystem::path data() const { return dir / "data" / "com.korvenal.vesko"; }
  // The temporary stream is closed at the end of the statement, so the settings are on file before
  // a program starts.
  void switch_on() { std::ofstream(config() / "settings.json") << R"({"mcp_enabled":true})"; }

  TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(McpBinary, ArgumentsAndFolders) {
  Outcome extra = run_binary({"mcp", "--stdio", "more"}, env, "");
  EXPECT_EQ(extra.code, 2);
  // Only the first surplus word is named, so "more" does not appear.
  EXPECT_EQ(extra.err, "vesko mcp takes no arguments (got --stdio). Usage: vesko mcp\n");

  Outcome empty = run_binary({"mcp"}, env, "");
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");

  // With neither HOME nor the XDG variables there is nothing to derive the folders from.
  Outcome homeless = run_binary({"mcp"}, {{"PATH", "/usr/bin:/bin"}}, "");
  EXPECT_EQ(homeless.code, 1);
  EXPECT_EQ(homeless.err, "vesko mcp: can't find this computer's config and data folders.\n");
}

TEST_F(McpBinary, ServesLinesInOrderAndSurvivesAnOverlongOne) {
  switch_on();
  // Exactly 4 MiB with its line feed is still read; one byte more is refused, and the line
  // after it is served as usual.
  const std::string ping = R"({"id":"big","method":"ping"})";
  // The ping is 28 bytes, so this pads with the cap less 29 spaces and the line feed makes up the
  // last byte. JSON allows trailing spaces, so the line still parses.
  std::string fits = ping + std::string(kMaxLineBytes - 1 - ping.size(), ' ') + "\n";
  std::string too_long = ping + std::string(kMaxLineBytes - ping.size(), ' ') + "\n";
  // Nine lines and an empty one go in, but the empty line and the notification get no reply, which
  // leaves seven. The last line has no line feed and must still be served.
  std::string input =
      std::string(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})") +
      "\n\n" + R"({"method":"notifications/initialized"})" + "\n" +
      R"({"id":2,"method":"tools/list"})" + "\n" + fits + too_long +
      R"({"id":3,"method":"resources/list"})" + "\n" +
      R"({"id":4,"method":"tools/call","params":{"name":"list_tags"}})" + "\n" +
      R"([{"id":5,"method":"ping"},{"id":6,"method":"nope"}])";
  Outcome run = run_binary({"mcp"}, env, input);
  EXPECT_EQ(run.code, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out.substr(0, 2000);
  EXPECT_NE(lines[0].find(R"("protocolVersion":"2025-06-18")"), std::string::npos);
  EXPECT_EQ(parse_value(lines[1]).find("result")->find("tools")->as_array()->size(), 10u);
  EXPECT_EQ(lines[2], R"({"id":"big","jsonrpc":"2.0","result":{}})");
  // The id is null although the line held "big": a refused line is answered without its id.
  EXPECT_EQ(
      lines[3],
      R"({"error":{"code":-32700,"message":"That message is too long."},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines[4], R"({"id":3,"jsonrpc":"2.0","result":{"resources":[]}})");
  EXPECT_NE(lines[5].find(R"("isError":false)"), std::string::npos);
  // A batch gets one line holding an array in the order of its requests, and the unknown method
  // spoils only its own entry.
  EXPECT_EQ(
      lines[6],
      R"([{"id":5,"jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"This server has no method nope."},"id":6,"jsonrpc":"2.0"}])");
  // Looking at a library that was never made does not make one.
  EXPECT_FALSE(std::filesystem::exists(data() / "history.db"));
}

TEST_F(McpBinary, WritesReachTheDatabaseTheApplicationReads) {
  switch_on();
  std::filesystem::create_directories(data());
  std::int64_t id = 0;
  {
    // The braces end this History before the server process opens the same file.
    store::History history((data() / "history.db").string());
    Note n;
    n.title = "Standup";
    auto inserted = store::insert_note(history, n);
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    id = *inserted;
  }
  const std::string sid = std::to_string(id);
  std::string input =
      R"({"id":1,"method":"tools/call","params":{"name":"add_tag","arguments":{"note_id":)" + sid +
      R"(,"tag":"#Team Sync"}}})" + "\n" +
      R"({"id":2,"method":"resources/read","params":{"uri":"vesko://note/)" + sid + R"("}})" + "\n";
  Outcome run = run_binary({"mcp"}, env, input);
  EXPECT_EQ(run.code, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The tool's reply is JSON carried as text inside the JSON reply, hence the escaped quotes.
  // "#Team Sync" is stored as "team-sync".
  EXPECT_NE(lines[0].find(R"(\"tags\":[\"team-sync\"])"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Standup"), std::string::npos) << lines[1];

  // A fresh History opened after the server has exited, so the tag must have come from the file.
  store::History reader((data() / "history.db").string());
  auto note = store::get_note(reader, id);
  ASSERT_TRUE(note.ok() && *note);
  EXPECT_EQ((*note)->tags, std::vector<std::string>{"team-sync"});

  // With the switch turned off again, tools are refused.
  std::ofstream(config() / "settings.json") << R"({"mcp_enabled":false})";
  Outcome off = run_binary({"mcp"}, env,
                           R"({"id":1,"method":"tools/call","params":{"name":"list_tags"}})"
                           "\n");
  EXPECT_NE(off.out.find(R"("isError":true)"), std::string::npos);
}

TEST_F(McpBinary, AClosedOutputEndsTheServerWithAnError) {
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Closed before the fork, so the child inherits no read end either and its first reply fails to
  // be written.
  close(out[0]);  // nobody reads the replies
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[1], err[0], err[1]}) close(fd);
    std::string home = "HOME=" + (dir / "home").string();
    char* envp[] = {home.data(), nullptr};
    char* argv[] = {const_cast<char*>(VESKO_BINARY), const_cast<char*>("mcp"), nullptr};
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
  // One short line fits in the pipe's buffer, so this write cannot block although nothing is being
  // drained yet.
  ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  close(in[1]);
  std::string errors = read_all(err[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The program must exit by itself with status 1; being killed by the broken pipe's signal would
  // fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // rfind from position 0 matches only at the very start, so the message must begin with this
  // prefix.
  EXPECT_EQ(errors.rfind("vesko mcp: ", 0), 0u) << errors;
}

}  // namespace
}  // namespace vesko::mcp::testing

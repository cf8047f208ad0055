// The recordings server as the player and everyone else on the machine meet it: raw HTTP on
// real sockets, so the secret, the Host check, ranges and every limit are tested as sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "common/temp_dir.h"
#include "platform/webview_asset.h"
#include "platform/webview_asset_server.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A connection to the server; -1 when none could be made.
int connect_to(const std::string& origin) {
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& text) {
  (void)!::write(fd, text.data(), text.size());
}

// Everything the server sends until it closes the connection.
std::string read_to_end(int fd) {
  std::string reply;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  return reply;
}

std::string head_of(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// The part of a reply after its head.
std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// A notes folder with a short recording and a long one, a file beside the folder, and a server
// over the folder.
class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(notes_ / "2024");
    fs::create_directories(base_ / "data");
    write(notes_ / "2024" / "talk.wav", "RIFF-inside");
    write(base_ / "data" / "talk.wav", "RIFF-outside");
    fs::create_symlink(base_ / "data" / "talk.wav", notes_ / "link-out.wav");
    // Longer than one read of the server, and not the same at any two places.
    for (std::size_t i = 0; i < 300 * 1000; ++i) long_.push_back(static_cast<char>('a' + i % 23));
    write(notes_ / "long.wav", long_);
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  void start(AssetServer::Limits limits = {}) {
    auto started = AssetServer::start({io().get_executor(), blocking_pool().get_executor()},
                                      {notes_.string()}, "vesko://app", limits);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
    host_ = server_->origin().substr(7);
    secret_ = server_->base().substr(server_->origin().size());
  }

  std::string url(const fs::path& file) const { return asset_url(secret_, file.string()); }
  int connect() const { return connect_to(server_->origin()); }

  // One request on a connection of its own, and the whole reply.
  std::string request(const std::string& target, const std::string& extra = "",
                      const std::string& method = "GET", const std::string& host = "") {
    const int fd = connect();
    if (fd < 0) return "no connection";
    send_text(fd, head_of(method, target, host.empty() ? host_ : host, extra));
    std::string reply = read_to_end(fd);
    close(fd);
    return reply;
  }

  testing_support::TempDir base_{"vesko-asset-server"};
  fs::path notes_ = base_ / "Documents" / "Vesko Notes";
  std::string long_;
  std::unique_ptr<AssetServer> server_;
  std::string host_, secret_;
};

TEST_F(AssetServerTest, AnswersOnlyWithItsSecretAndHostFromTheFolders) {
  start();
  const std::string file = url(notes_ / "2024" / "talk.wav");
  auto whole = request(file);
  EXPECT_EQ(whole.substr(0, 12), "HTTP/1.1 200") << whole;
  EXPECT_NE(whole.find("Access-Control-Allow-Origin: vesko://app"), std::string::npos);
  EXPECT_NE(whole.find("Content-Type: audio/wav"), std::string::npos) << whole;
  EXPECT_EQ(body_of(whole), "RIFF-inside");

  auto head = request(file, "", "HEAD");
  EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head;
  EXPECT_NE(head.find("Content-Length: 11"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");

  struct Case {
    std::string target, host, method, status;
  };
  const Case cases[] = {
      {"/" + file.substr(secret_.size()), host_, "GET", "404"},                // no secret
      {"/0123" + file.substr(5), host_, "GET", "404"},                         // a wrong one
      {file, "localhost:" + host_.substr(host_.find(':') + 1), "GET", "403"},  // another name
      {file, host_, "POST", "405"},
      {url(base_ / "data" / "talk.wav"), host_, "GET", "403"},  // outside the folders
      {url(notes_ / ".." / ".." / "data" / "talk.wav"), host_, "GET", "403"},
      {url(notes_ / "link-out.wav"), host_, "GET", "403"},  // a link out of them
      {url(notes_ / "gone.wav"), host_, "GET", "404"},
      {secret_ + "relative.wav", host_, "GET", "404"},
  };
  for (const auto& c : cases) {
    auto reply = request(c.target, "", c.method, c.host);
    EXPECT_EQ(reply.substr(9, 3), c.status) << c.method << " " << c.target << " " << c.host << "\n"
                                            << reply;
    EXPECT_EQ(body_of(reply), "") << c.target;
  }
}

// Players seek with ranges; the long file takes several reads, so the pieces must join up.
TEST_F(AssetServerTest, RangesGiveExactlyTheBytesAskedFor) {
  start();
  const std::uint64_t size = long_.size();
  struct Case {
    std::string range, status;
    std::uint64_t first, last;  // of the bytes expected
  };
  const Case cases[] = {
      {"", "200", 0, size - 1},
      {"bytes=0-", "206", 0, size - 1},
      {"bytes=70000-200000", "206", 70000, 200000},
      {"bytes=65535-65536", "206", 65535, 65536},
      {"bytes=-1000", "206", size - 1000, size - 1},
      {"bytes=299990-400000", "206", 299990, size - 1},
  };
  for (const auto& c : cases) {
    auto reply =
        request(url(notes_ / "long.wav"), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    ASSERT_EQ(reply.substr(9, 3), c.status) << c.range << "\n" << reply.substr(0, 300);
    if (c.status == "206") {
      EXPECT_NE(reply.find("Content-Range: bytes " + std::to_string(c.first) + "-" +
                           std::to_string(c.last) + "/" + std::to_string(size)),
                std::string::npos)
          << c.range;
    }
    EXPECT_TRUE(body_of(reply) == long_.substr(c.first, c.last - c.first + 1)) << c.range;
  }
  auto past = request(url(notes_ / "long.wav"), "Range: bytes=300000-\r\n");
  EXPECT_EQ(past.substr(9, 3), "416") << past;
  EXPECT_NE(past.find("Content-Range: bytes */300000"), std::string::npos) << past;
}

// Connections that never send a request (a browser's spares, or anyone's on this computer)
// neither hold a player's request back nor stay past the limit.
TEST_F(AssetServerTest, IdleConnectionsNeitherBlockOthersNorStay) {
  start();
  const auto began = std::chrono::steady_clock::now();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(connect());
    ASSERT_GE(idle.back(), 0);
  }
  // A request half sent stays waiting too.
  send_text(idle.back(), "GET / HTTP/1.1\r\n");

  for (int i = 0; i < 3; ++i) {
    auto whole = request(url(notes_ / "2024" / "talk.wav"));
    EXPECT_EQ(whole.substr(0, 12), "HTTP/1.1 200") << whole;
  }
  // The server lets each idle one go: a read sees the end, not a hang, and not before the
  // limit.
  for (int fd : idle) {
    EXPECT_EQ(read_to_end(fd), "");
    close(fd);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - began, AssetServer::Limits{}.head_time);
}

// A head longer than the limit is not read to its end, however it comes; one just under it is
// answered.
TEST_F(AssetServerTest, OverlongHeadsAreDropped) {
  start();
  const std::string file = url(notes_ / "2024" / "talk.wav");
  auto under = request(file, "X-Pad: " + std::string(15 * 1024, 'p') + "\r\n");
  EXPECT_EQ(under.substr(0, 12), "HTTP/1.1 200") << under.substr(0, 100);
  auto over = request(file, "X-Pad: " + std::string(17 * 1024, 'p') + "\r\n");
  EXPECT_EQ(over, "");
}

// Past the limit of waiting connections the oldest goes at once; the others stay and are
// answered. The head time is long here, so only the limit can let one go.
TEST_F(AssetServerTest, TheOldestWaitingConnectionGivesWay) {
  start({.head_time = std::chrono::hours(1), .waiting = 3});
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(connect());
    ASSERT_GE(fds.back(), 0);
  }
  EXPECT_EQ(read_to_end(fds[0]), "");
  for (std::size_t i = 1; i < fds.size(); ++i) {
    send_text(fds[i], head_of("GET", url(notes_ / "2024" / "talk.wav"), host_));
    auto reply = read_to_end(fds[i]);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << i << "\n" << reply;
  }
  for (int fd : fds) close(fd);
}

// A reader that stops reading holds its request, as a paused player does; its answer then
// never ends by itself. The file is sparse, and larger than the sockets hold.
class HeldAnswers : public AssetServerTest {
 protected:
  void SetUp() override {
    AssetServerTest::SetUp();
    std::ofstream(notes_ / "big.wav").close();
    fs::resize_file(notes_ / "big.wav", 256 << 20);
  }

  // A request for the big file whose head has come back: the server is answering it.
  int held_request() {
    const int fd = connect();
    if (fd < 0) return -1;
    send_text(fd, head_of("GET", url(notes_ / "big.wav"), host_));
    char c;
    if (::read(fd, &c, 1) != 1) {
      close(fd);
      return -1;
    }
    return fd;
  }
};

TEST_F(HeldAnswers, PastTheLimitARequestIsRefusedUntilOneEnds) {
  start({.answering = 2});
  std::vector<int> held = {held_request(), held_request()};
  ASSERT_GE(held[0], 0);
  ASSERT_GE(held[1], 0);
  const std::string file = url(notes_ / "2024" / "talk.wav");
  EXPECT_EQ(request(file), "") << "a third is refused while two are answered";

  close(held[0]);
  // The server learns of the end when its next write fails.
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (reply.substr(0, 12) != "HTTP/1.1 200" && std::chrono::steady_clock::now() < deadline)
    reply = request(file);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
  close(held[1]);
}

// Stopping the server ends every connection it has, waiting or answered, before the stop
// returns, and takes no more.
TEST_F(HeldAnswers, StoppingEndsEveryConnection) {
  start();
  const int answered = held_request();
  ASSERT_GE(answered, 0);
  const int waiting = connect();
  ASSERT_GE(waiting, 0);
  const std::string origin = server_->origin();
  server_.reset();

  EXPECT_EQ(connect_to(origin), -1);
  EXPECT_EQ(read_to_end(waiting), "");
  // What was sent before the stop is still there to read, then the end.
  EXPECT_LT(read_to_end(answered).size(), std::size_t{256} << 20);
  close(answered);
  close(waiting);
}

}  // namespace
}  // namespace vesko::platform

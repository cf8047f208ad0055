/*
 * Tests the hand-over from a later start to the first at three levels: the byte framing, the user
 * check on a connected socket, and whole claims over a real socket in a temporary folder. In the
 * claim tests the first claim owns the folder, `listen()` must run before anyone can connect, and
 * `spin_until` runs the loop on which the first start serves its peers. What arrives ends up in
 * `received_`, which the tests then compare.
 */
#include "platform/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/gtk_loop.h"
#include "common/temp_dir.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;
using ::vesko::testing::spin_until;

// Lowest byte first, whatever the machine's own order: 100000 is 0x186a0 and gives a0 86 01 00.
std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

TEST(HandoverFraming, RoundTripsAndWaitsForTheWholeMessage) {
  // The explicit length 10 keeps the text whole; without it the string would end at its zero byte,
  // after "nul".
  const Handover cases[] = {
      {{}, "/"},
      {{"--autostart"}, "/home/a"},
      {{"", "two words", std::string("nul\0inside", 10), "ünïcode"}, ""},
  };
  for (const auto& h : cases) {
    const std::string bytes = encode_handover(h);
    // An empty outer optional means "not complete yet", which differs from an error inside it.
    // Each shorter prefix, from zero bytes on, must give the former.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(decode_handover(std::string_view(bytes).substr(0, cut))) << cut;
    auto decoded = decode_handover(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(*decoded) << decoded->error();
    EXPECT_EQ(decoded->value(), h);
  }
}

TEST(HandoverFraming, RefusesWhatCanNeverBeAMessage) {
  // The first number counts the bytes after itself. In the last case 10 covers the count (4), a
  // text length (4) and "ab", but that text claims one byte, so one is left over. The first case
  // has no body at all: the length alone is enough to refuse it.
  const std::pair<std::string, const char*> cases[] = {
      {u32(1u << 24), "the message is too long"},
      {encode_handover({{"a"}, "/"}) + "x", "bytes follow the message"},
      {u32(2) + "ab", "the message has no count"},
      {u32(4) + u32(0), "the count is out of range"},
      {u32(4) + u32(100000), "the count is out of range"},
      {u32(8) + u32(1) + u32(5), "a text is cut short"},
      {u32(9) + u32(1) + u32(5) + "a", "a text is cut short"},
      {u32(10) + u32(1) + u32(1) + "ab", "bytes follow the last text"},
  };
  for (const auto& [bytes, why] : cases) {
    SCOPED_TRACE(why);
    auto decoded = decode_handover(bytes);
    ASSERT_TRUE(decoded);
    ASSERT_FALSE(*decoded);
    EXPECT_EQ(decoded->error(), why);
  }
}

TEST(PeerHasUid, ComparesTheConnectedProcessesUser) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UniqueFd a(fds[0]), b(fds[1]);
  // Both ends of a socketpair belong to this process, so the peer's user is our own.
  EXPECT_TRUE(peer_has_uid(a.get(), getuid()));
  EXPECT_FALSE(peer_has_uid(a.get(), getuid() + 1));
  EXPECT_FALSE(peer_has_uid(-1, getuid()));
}

// Keeps what later starts handed over.
struct Received final : SecondStartTarget {
  void on_second_instance(Handover handover) override { handovers.push_back(std::move(handover)); }
  std::vector<Handover> handovers;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Only the path is set; the folder isn't made here, so `claim` has to create it with the right
  // permissions.
  void SetUp() override { folder_ = root_ / "com.korvenal.vesko"; }

  Received received_;

  testing_support::TempDir root_{"vesko-instance"};
  fs::path folder_;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
  auto first = SingleInstance::claim(folder_, {{}, "/"}, received_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->first);
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);

  std::vector<Handover>& received = received_.handovers;
  first->first->listen();

  // The second start blocks until the first has answered, which needs the first's loop.
  std::optional<Result<SingleInstance::Claim>> second;
  std::thread starter([&] {
    second = SingleInstance::claim(folder_, {{"--autostart", "x y"}, "/tmp"}, received_);
  });
  // Joining first would hang, as the starter waits for an answer that this thread's loop has to
  // give.
  spin_until([&] { return !received.empty(); });
  starter.join();

  ASSERT_TRUE(second && *second) << (second ? second->error() : "no answer");
  EXPECT_FALSE((*second)->first);  // handed over: this process is to end
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Handover{{"--autostart", "x y"}, "/tmp"}));
}

TEST_F(SingleInstanceTest, TheNextStartAfterTheFirstEndedIsFirstAgain) {
  {
    // The inner scope ends this claim before the folder is looked at again.
    auto first = SingleInstance::claim(folder_, {{}, "/"}, received_);
    ASSERT_TRUE(first && first->first);
  }
  EXPECT_FALSE(fs::exists(folder_ / "instance.sock"));
  // A copy that crashed leaves its socket file behind, and its lock went with the process.
  std::ofstream(folder_ / "instance.sock") << "";
  auto again = SingleInstance::claim(folder_, {{}, "/"}, received_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->first);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanWriteTo) {
  fs::create_directories(folder_);
  // chmod sets the mode exactly, while the mode of a newly made folder is cut down by the umask.
  chmod(folder_.c_str(), 0777);
  auto claimed = SingleInstance::claim(folder_, {{}, "/"}, received_);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "The folder " + folder_.string() + " isn't private to this user.");
}

TEST_F(SingleInstanceTest, DropsAPeerThatSendsGarbage) {
  auto first = SingleInstance::claim(folder_, {{}, "/"}, received_);
  ASSERT_TRUE(first && first->first);
  first->first->listen();

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (folder_ / "instance.sock").string();
  // No terminator is copied; `addr{}` has already zeroed the rest of the path.
  std::copy(path.begin(), path.end(), addr.sun_path);
  // The kernel queues the connection on the listening socket, so this succeeds before the loop has
  // run to accept it.
  ASSERT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A complete frame with a count of zero, so it is refused at once instead of waiting for more
  // bytes.
  const std::string garbage = u32(4) + u32(0);
  ASSERT_EQ(send(fd.get(), garbage.data(), garbage.size(), 0), ssize_t(garbage.size()));

  char answer = 0;
  ssize_t n = -1;
  // Without blocking, recv gives -1 until something happens, which lets the loop go on; 0 is the
  // end of the stream and 1 would be an answer.
  spin_until([&] { return (n = recv(fd.get(), &answer, 1, MSG_DONTWAIT)) >= 0; });
  EXPECT_EQ(n, 0);  // closed without the acknowledgement
  EXPECT_TRUE(received_.handovers.empty());
}

}  // namespace
}  // namespace vesko::platform

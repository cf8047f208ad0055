/*
 * Checks the two ways of passing values between threads: a channel with many senders and one
 * receiver, and a oneshot that carries a single value. Both report an empty queue, a timeout and a
 * closed end as different errors, while a plain recv just returns nothing. Ends are closed by
 * moving them into a local that dies at once, so the life of each sender and receiver decides what
 * the other side sees.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vesko {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersOneReceiverThenClosed) {
  auto [tx, rx] = make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
    });
  }
  { auto dropped = std::move(tx); }  // only the threads' copies are left

  std::vector<int> got;
  // A value names its sender: 2345 is number 345 from thread 2. Starting at -1 lets a sender's
  // first value, number 0, pass the check.
  std::vector<int> last_of(4, -1);
  // The loop ends only once every sender is gone and the queue is drained. A copy of tx still held
  // here would keep recv waiting forever.
  while (auto v = rx.recv()) {
    // Each sender's values arrive in the order it sent them.
    EXPECT_LT(last_of[*v / 1000], *v);
    last_of[*v / 1000] = *v;
    got.push_back(*v);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.size(), 4000u);
  // The set drops duplicates, so an equal size means that no value came twice.
  EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), 4000u);
}

TEST(Channel, ReportsEmptyTimeoutAndClosed) {
  auto [tx, rx] = make_channel<std::string>();
  auto empty = rx.try_recv();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), RecvError::Empty);
  auto late = rx.recv_for(2ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), RecvError::Timeout);

  // Values sent before the last sender goes are still delivered, then the end shows.
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx.send("b"));
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.recv_for(1s), "a");
  EXPECT_EQ(*rx.try_recv(), "b");
  auto closed = rx.recv_for(1s);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), RecvError::Closed);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, SenderLearnsTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.receiver_alive());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderLeaves) {
  auto [tx, rx] = make_channel<int>();
  // The lambda is mutable because it moves the sender out of its own capture. The result is the
  // same whether the sender goes before or during the wait.
  std::thread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  EXPECT_FALSE(rx.recv().has_value());
  t.join();
}

// A stop wakes a receiver blocked with its senders still there, and one that comes first ends
// the wait at once; what the channel holds is left for a later receive.
TEST(Channel, AStopWakesABlockedReceiver) {
  auto [tx, rx] = make_channel<int>();
  StopSource stop;
  std::thread t([&] { stop.request_stop(); });
  EXPECT_FALSE(rx.recv(stop.token()).has_value());
  t.join();
  tx.send(1);
  EXPECT_FALSE(rx.recv(stop.token()).has_value());
  // The token comes from a new source with no stop requested, so this receive takes the 1 that the
  // stopped one left.
  EXPECT_EQ(rx.recv(StopSource().token()), 1);

  auto [otx, orx] = make_oneshot<int>();
  StopSource ostop;
  std::thread o([&] { ostop.request_stop(); });
  EXPECT_FALSE(orx.recv(ostop.token()).has_value());
  o.join();
  // Sending uses up the oneshot's sender, hence the std::move.
  EXPECT_TRUE(std::move(otx).send(2));
  EXPECT_EQ(orx.recv(StopSource().token()), 2);
}

TEST(Oneshot, DeliversOneValueAcrossThreads) {
  // A unique_ptr can't be copied, so this also proves that the value is moved all the way through.
  auto [tx, rx] = make_oneshot<std::unique_ptr<int>>();
  std::thread t([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(std::move(tx).send(std::make_unique<int>(5)));
  });
  auto v = rx.recv();
  t.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, 5);
  EXPECT_FALSE(rx.recv().has_value());  // the value was taken
}

TEST(Oneshot, TellsDroppedSenderFromTimeout) {
  {
    // While the sender lives, a failed receive means Empty or Timeout; after it is dropped unsent,
    // the same wait reports Closed without a value ever arriving.
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_EQ(rx.recv_for(2ms).error(), RecvError::Timeout);
    std::thread t([tx = std::move(tx)]() mutable { auto dropped = std::move(tx); });
    EXPECT_FALSE(rx.recv().has_value());
    t.join();
    EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Closed);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(tx.receiver_alive());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.receiver_alive());
    // With the receiver gone, send returns false, so the caller learns that the value was not
    // delivered.
    EXPECT_FALSE(std::move(tx).send(1));
  }
}

}  // namespace
}  // namespace vesko

// The sign-in token through the desktop's real keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/log.h"
#include "platform/credentials.h"
#include "shell/session.h"

namespace vesko::shell {
namespace {

using Kind = platform::CredentialError::Kind;

TEST(SessionTokenKeyring, RoundTripsThroughTheKeyring) {
  auto store = platform::make_secret_service_store();
  // A name no other run uses, so a leftover entry can't make the test pass.
  const std::string user =
      "vesko-test-" + std::to_string(getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());

  log::Capture capture;
  EXPECT_EQ(read_session_token(*store, user), std::nullopt);
  ASSERT_TRUE(store_session_token(*store, user, "tok-1 ünï"));
  EXPECT_EQ(read_session_token(*store, user), "tok-1 ünï");
  ASSERT_TRUE(store_session_token(*store, user, "tok-2"));
  EXPECT_EQ(read_session_token(*store, user), "tok-2");
  // One entry per user name.
  EXPECT_EQ(read_session_token(*store, user + "-other"), std::nullopt);

  delete_session_token(*store, user);
  auto gone = store->read(kCredentialService, user);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Kind::NoEntry);
  delete_session_token(*store, user);      // already gone
  EXPECT_TRUE(capture.records().empty());  // a missing entry is never worth a warning
}

}  // namespace
}  // namespace vesko::shell

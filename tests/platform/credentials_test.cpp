// Without a session bus the store reports itself unavailable, which the sign-in code tells
// apart from a missing entry.
#include "platform/credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vesko::platform {
namespace {

using Kind = CredentialError::Kind;

TEST(SecretServiceStore, WithoutABusEveryCallIsUnavailable) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesko-test-bus", 1);
  auto store = make_secret_service_store();
  auto read = store->read("com.korvenal.vesko", "ana");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::Unavailable) << read.error().message;
  EXPECT_FALSE(read.error().message.empty());
  auto written = store->write("com.korvenal.vesko", "ana", "token");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Kind::Unavailable);
  auto removed = store->remove("com.korvenal.vesko", "ana");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, Kind::Unavailable);
}

}  // namespace
}  // namespace vesko::platform

/*
 * Checks how the sign-in token is saved, read and deleted, using a fake credential store that can
 * be told to fail. One test follows a token through a working store, and the other runs a table of
 * failures with a fresh store for each case. A missing entry and an unavailable keyring leave the
 * log empty on read and delete, while other failures are logged as warnings. Saving hands its
 * error text back to the caller instead.
 */
#include "shell/session.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "platform/fakes.h"

namespace vesko::shell {
namespace {

using platform::CredentialError;
using Kind = CredentialError::Kind;

TEST(SessionToken, RoundTripsUnderTheProgramsIdentifierAndTheUserName) {
  platform::FakeCredentialStore store;
  ASSERT_TRUE(store_session_token(store, "ana", "tok-1"));
  // Entries are keyed by service and user name together, so "bo" finds nothing below although
  // "ana" has a token.
  EXPECT_EQ(store.entries.at({"com.korvenal.vesko", "ana"}), "tok-1");
  EXPECT_EQ(read_session_token(store, "ana"), "tok-1");
  EXPECT_EQ(read_session_token(store, "bo"), std::nullopt);
  ASSERT_TRUE(store_session_token(store, "ana", "tok-2"));
  EXPECT_EQ(read_session_token(store, "ana"), "tok-2");
  delete_session_token(store, "ana");
  EXPECT_TRUE(store.entries.empty());
}

// What each kind of store failure gives the caller and the log.
struct Case {
  const char* name;
  std::optional<CredentialError> failure;  // nullopt: the store works and holds no entry
  // The expected texts put the operation in front of the store's own message, as in "disk full"
  // becoming "saving to keyring: disk full".
  const char* store_error;                 // nullptr: the write succeeds
  const char* read_warning;                // nullptr: nothing logged
  const char* delete_warning;
};

TEST(SessionToken, FailuresAreToldApartAsSignInNeeds) {
  const Case cases[] = {
      {"no entry", std::nullopt, nullptr, nullptr, nullptr},
      {"unavailable", CredentialError{Kind::Unavailable, "no secret service"},
       "OS keyring unavailable: no secret service", nullptr, nullptr},
      {"other failure", CredentialError{Kind::Failed, "disk full"}, "saving to keyring: disk full",
       "reading keyring: disk full", "deleting keyring entry: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeCredentialStore store;
    store.fail_with = c.failure;

    {
      log::Capture capture;
      // The result is nullopt in all three cases; only the log tells them apart.
      EXPECT_EQ(read_session_token(store, "ana"), std::nullopt);
      const auto records = capture.records();
      if (c.read_warning) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].target, "vesko_lib::session");
        EXPECT_EQ(records[0].message, c.read_warning);
      } else {
        EXPECT_TRUE(records.empty());
      }
    }
    {
      // A second capture keeps the read's warning out of the count for the delete.
      log::Capture capture;
      delete_session_token(store, "ana");
      const auto records = capture.records();
      if (c.delete_warning) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].message, c.delete_warning);
      } else {
        EXPECT_TRUE(records.empty());
      }
    }
    auto stored = store_session_token(store, "ana", "secret-token");
    if (c.store_error) {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error(), c.store_error);
    } else {
      EXPECT_TRUE(stored);
    }
  }
}

}  // namespace
}  // namespace vesko::shell

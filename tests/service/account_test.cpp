// The account commands against the stand-in: what reaches the service, what is kept where, and
// the sentence of every failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/account.h"
#include "service/device.h"
#include "standin.h"
#include "support/fake_account.h"
#include "common/run_task.h"

namespace vesko::service {
namespace {

using standin::Reply;
using standin::Standin;
using ::testing::ElementsAre;
using testing::FakeAccount;
using testing::run_task;

// The service spells the name "Ana.Service" while the tests type "ana", so a check on the kept
// name shows which of the two was used.
constexpr const char* kLogin = R"({"token":"tok-1","username":"Ana.Service"})";

class AccountTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client = HttpClient::create().value();
  Standin standin;
  FakeAccount account;
};

TEST(CheckServerUrl, NormalisesOrRefuses) {
  // Blanks around the address go, the no-break space and the tab included, and so do trailing
  // slashes, while a path such as /base stays. Plain http passes here only with a host that is
  // this computer.
  const std::pair<const char*, const char*> ok[] = {
      {"  https://api.example.com//  ", "https://api.example.com"},
      {"https://api.example.com/base/", "https://api.example.com/base"},
      {"\u00a0http://127.0.0.1:8080/\t", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
  };
  for (const auto& [raw, normal] : ok) {
    auto r = check_server_url(raw);
    ASSERT_TRUE(r.ok()) << raw;
    EXPECT_EQ(*r, normal);
  }
  // A plain-http address of another computer would carry the password in clear text.
  for (const char* raw : {"", "   ", "http://", "https://", "HTTPS://api.example.com",
                          "ftp://api.example.com", "api.example.com", "http://api.example.com"}) {
    auto r = check_server_url(raw);
    ASSERT_FALSE(r.ok()) << raw;
    EXPECT_EQ(r.error(), "Server must start with https://");
  }
}

TEST_F(AccountTest, LoginSendsTheTrimmedNameAndKeepsTheServiceAccount) {
  standin.on("POST", "/auth/login", Reply::json(200, kLogin));
  // The address and the name come with blanks and the password does too, but only the first two
  // may be trimmed: blanks can be part of a password, so the body below must hold " pass word "
  // unchanged.
  auto view = run_task(
      login(*client, account.port(), "  " + standin.url() + "///  ", "  ana  ", " pass word "));
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_TRUE(view->signed_in);

  auto sent = standin.requests().at(0);
  EXPECT_EQ(sent.target, "/auth/login");
  EXPECT_EQ(sent.header("authorization"), "");
  // The body is compared as text, so the order of its keys counts as well: device, password,
  // username.
  EXPECT_EQ(sent.body,
            R"({"device":")" + device_label() + R"(","password":" pass word ","username":"ana"})");

  EXPECT_EQ(account.server_url, standin.url());
  EXPECT_EQ(account.username, "Ana.Service");
  EXPECT_EQ(account.token, "tok-1");
  EXPECT_EQ(account.stored_secret, "tok-1");
  // The order matters: the credential is written first, the settings next, and the token in use
  // changes only after both have succeeded. AFailedKeepLeavesTheAccountAsItWas fails each of the
  // first two steps in turn and relies on this order.
  EXPECT_THAT(account.calls, ElementsAre("store_token Ana.Service",
                                         "set_account " + standin.url() + " Ana.Service",
                                         "set_token", "clear_error", "tray Ana.Service"));
}

TEST_F(AccountTest, LoginFailuresBecomeSentences) {
  struct Case {
    Reply reply;
    std::string sentence;
  };
  // Reply::json is used for its status and body only; the content type is replaced so that the
  // reply looks like the error page of a proxy.
  Reply html = Reply::json(503, "<html>down</html>");
  html.content_type = "text/html";
  // The code is compared exactly: "bad_credentials" gets the program's own sentence, while
  // "Bad_Credentials" lets the service's message "Account locked." through. The last case is a
  // success without a username, which counts as an unreadable reply.
  const Case cases[] = {
      {Reply::error(401, "bad_credentials", "Nope."), "Wrong username or password."},
      {Reply::error(403, "Bad_Credentials", "Account locked."), "Account locked."},
      {html,
       "The transcription service isn't working right now (HTTP 503). Try again in a few "
       "minutes."},
      {Reply::error(401, "unauthorized", "Device revoked."),
       "You're signed out: Device revoked. Sign in again."},
      {Reply::json(200, R"({"token":"t"})"),
       "The transcription service sent a reply Vesko couldn't read."},
  };
  for (const auto& c : cases) {
    standin.queue("POST", "/auth/login", c.reply);
    auto r = run_task(login(*client, account.port(), standin.url(), "ana", "pw"));
    ASSERT_FALSE(r.ok());
    // Only the beginning is compared, since the sentence for an unreadable reply goes on with
    // advice about what to try.
    EXPECT_THAT(r.error(), ::testing::StartsWith(c.sentence));
  }
  // Nothing was kept and nobody was signed out, not even on "unauthorized".
  EXPECT_TRUE(account.calls.empty());
  EXPECT_FALSE(account.token);
}

TEST_F(AccountTest, LoginRefusesABadAddressWithoutSending) {
  auto r = run_task(login(*client, account.port(), "http://", "ana", "pw"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Server must start with https://");
  // The empty log shows that the address is checked before anything is sent; the error sentence
  // alone would not prove it.
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountTest, AFailedKeepLeavesTheAccountAsItWas) {
  standin.on("POST", "/auth/login", Reply::json(200, kLogin));
  account.token = "old-token";
  account.username = "old";
  // The first step of keeping the login fails here, although the service has accepted it, so
  // neither the settings nor the token in use may change.
  account.store_error = "saving to keyring: locked";
  auto refused = run_task(login(*client, account.port(), standin.url(), "ana", "pw"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "saving to keyring: locked");
  EXPECT_EQ(account.token, "old-token");
  EXPECT_EQ(account.username, "old");
  EXPECT_EQ(account.server_url, "https://api.vesko.app");

  account.store_error.reset();
  // Now the credential is stored and the second step fails. The old token must stay in use, or the
  // running program would be signed in to an account that its settings don't name.
  account.save_error = "Couldn't save the settings: disk full";
  auto unsaved = run_task(login(*client, account.port(), standin.url(), "ana", "pw"));
  ASSERT_FALSE(unsaved.ok());
  EXPECT_EQ(unsaved.error(), "Couldn't save the settings: disk full");
  EXPECT_EQ(account.token, "old-token");
  EXPECT_EQ(account.stored_secret, "tok-1");  // the credential written before the save stays
}

TEST_F(AccountTest, LogoutAlwaysEndsSignedOut) {
  account.token = "tok";
  account.username = "ana";
  // The trailing slash checks that the address is cleaned before the path is added: the target
  // below is "/auth/logout", not "//auth/logout".
  account.server_url = standin.url() + "/";
  standin.on("POST", "/auth/logout", Reply::json(500, ""));
  auto view = run_task(logout(*client, account.port()));
  EXPECT_FALSE(view.signed_in);
  ASSERT_EQ(standin.requests().size(), 1u);
  EXPECT_EQ(standin.requests()[0].target, "/auth/logout");
  EXPECT_EQ(standin.requests()[0].header("authorization"), "Bearer tok");
  EXPECT_THAT(account.calls, ElementsAre("sign_out"));

  // The service out of reach: signed out all the same.
  std::string gone;
  {
    Standin closed;
    gone = closed.url();
  }
  // The first logout cleared the token, so it is set again; without one the call would send
  // nothing and the unreachable service would not be tried.
  account.token = "tok";
  account.server_url = gone;
  EXPECT_FALSE(run_task(logout(*client, account.port())).signed_in);
  EXPECT_FALSE(account.token);

  // Signed out already: nothing is sent.
  account.server_url = standin.url();
  (void)run_task(logout(*client, account.port()));
  // Still the one request of the first logout: the second went to the closed address and the third
  // had no token to send.
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(AccountTest, UsagePassesTheAccountOnAndSignsOutARefusedToken) {
  auto none = run_task(usage(*client, account.port()));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Not signed in.");
  EXPECT_TRUE(standin.requests().empty());

  account.token = "tok";
  account.server_url = standin.url();
  standin.queue("GET", "/v1/me",
                Reply::json(200, R"({"quota":{"used_seconds":5,"daily_seconds":60},"plan":"x",)"
                                 R"("notes_quota":{"daily_seconds":3600}})"));
  auto me = run_task(usage(*client, account.port()));
  ASSERT_TRUE(me.ok());
  // The reply passes through as a JSON value, unknown fields such as "plan" included. Written out,
  // its keys are sorted: "notes_quota" comes before "quota", though the service sent it last.
  EXPECT_EQ(json::write(*me), R"({"notes_quota":{"daily_seconds":3600},"plan":"x",)"
                              R"("quota":{"daily_seconds":60,"used_seconds":5}})");

  standin.queue("GET", "/v1/me", Reply::error(500, "internal", "Something broke."));
  auto failed = run_task(usage(*client, account.port()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Something broke.");
  // A failure of the service says nothing about the token, so a 500 keeps the person signed in;
  // the 401 "unauthorized" below is what ends the session.
  EXPECT_TRUE(account.token);

  standin.queue("GET", "/v1/me", Reply::error(401, "unauthorized", "Expired."));
  auto refused = run_task(usage(*client, account.port()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Your session expired. Sign in again.");
  // One entry for four calls: the missing token, the success and the 500 recorded nothing.
  EXPECT_THAT(account.calls, ElementsAre("sign_out"));
}

TEST_F(AccountTest, GoogleAvailableAnswersFalseForEveryFailure) {
  // Only "enabled" decides: a null client id beside it does no harm, and a reply without the field
  // reads as false.
  const std::pair<Reply, bool> cases[] = {
      {Reply::json(200, R"({"enabled":true,"desktop_client_id":null})"), true},
      {Reply::json(200, R"({"enabled":false})"), false},
      {Reply::json(200, "{}"), false},
      {Reply::error(404, "not_found", "No."), false},
      {Reply::json(500, ""), false},
  };
  for (const auto& [reply, expected] : cases) {
    standin.queue("GET", "/auth/google/config", reply);
    EXPECT_EQ(run_task(google_available(*client, standin.url() + "/")), expected);
  }
  // No answer within the probe's limit (10 s in the program, 300 ms here).
  standin.queue("GET", "/auth/google/config", Reply::late(std::chrono::milliseconds(900)));
  EXPECT_FALSE(run_task(google_available(*client, standin.url(), std::chrono::milliseconds(300))));
  // Standing, since the client sends the request again when a reused connection closes.
  standin.on("GET", "/auth/google/config", Reply::dropped());
  EXPECT_FALSE(run_task(google_available(*client, standin.url())));
  // The count is taken after the dropped probe, because a repeated request could make it larger
  // than the number of calls. Only a change from here on would show that the refused address was
  // contacted.
  auto sent = standin.requests().size();
  EXPECT_FALSE(run_task(google_available(*client, "HTTPS://api.example.com")));
  EXPECT_EQ(standin.requests().size(), sent);
}

}  // namespace
}  // namespace vesko::service

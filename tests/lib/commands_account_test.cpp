// The account commands as the sign-in page calls them, through the dispatcher, against the
// stand-in service: the sign-in lands in the keyring, the settings and Core together.
#include "lib/commands_account.h"
#include "common/inline_target.h"
#include "common/tray_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "platform/fakes.h"
#include "shell/emitter.h"
#include "shell/settings.h"
#include "standin.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each fake is owned by app_, while a raw pointer to it stays in the fixture so that tests can
// look at what the commands left behind. A command therefore works on the same keyring and tray
// that the test reads.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto emitter = std::make_unique<shell::RecordingEmitter>();
    // The pointer is taken before the move, since the local unique_ptr is null afterwards. It
    // stays good as long as app_ keeps this emitter.
    emitter_ = emitter.get();
    app_.emitter = std::move(emitter);
    auto credentials = std::make_unique<platform::FakeCredentialStore>();
    credentials_ = credentials.get();
    app_.credentials = std::move(credentials);
    app_.login_item = std::make_unique<platform::FakeLoginItem>();
    auto tray = std::make_unique<testing_support::RecordingTray>();
    tray_ = tray.get();
    app_.tray = std::move(tray);
    // Core is built from the credential store, emitter and tray by dereferencing them, so all
    // three must be in place before this line.
    app_.core = std::make_unique<Core>(dir_ / "settings.json", default_settings(), std::nullopt,
                                       *credentials_, *app_.emitter, *app_.tray);
    app_.http = service::build_http_client();
    register_account_commands(dispatcher_, app_);
  }

  // The answer: ok and the reply's JSON text, or the rejection.
  std::pair<bool, std::string> call(const std::string& command, const std::string& args) {
    auto raw = testing_support::call_command(dispatcher_, command, args, 20s);
    // A command that never answers within the 20 seconds shows up as "<no answer>" in the failure
    // message instead of as an empty text.
    return {raw.ok, raw.answered ? raw.json : "<no answer>"};
  }

  testing_support::TempDir dir_{"vesko-account"};
  platform::FakeCredentialStore* credentials_ = nullptr;
  shell::RecordingEmitter* emitter_ = nullptr;
  testing_support::RecordingTray* tray_ = nullptr;
  App app_;
  // Declared after app_, so it is destroyed first, while the App its commands were registered with
  // still exists.
  Dispatcher dispatcher_{testing_support::no_inline_target()};
  standin::Standin service_;
};

TEST_F(AccountCommands, SignInKeepsTokenNameAndAddressThenSignOutForgetsThem) {
  service_.on("POST", "/auth/login",
              standin::Reply::json(200, R"({"token":"tok-1","username":"ada"})"));
  service_.on("POST", "/auth/logout", standin::Reply::json(200, "{}"));
  // The address carries a trailing slash on purpose: the settings must end up with service_.url()
  // without it.
  const std::string args =
      R"({"serverUrl":")" + service_.url() + R"(/","username":" ada ","password":" pw "})";

  auto [ok, reply] = call("login", args);
  ASSERT_TRUE(ok) << reply;
  auto view = json::parse<json::Value>(reply);
  ASSERT_TRUE(view) << reply;
  EXPECT_EQ(*view->find("signed_in"), json::Value(true));
  EXPECT_EQ(*view->find("username"), json::Value("ada"));
  EXPECT_EQ(app_.core->clone_token(), "tok-1");
  EXPECT_EQ(load_settings_file(dir_ / "settings.json").server_url, service_.url());
  // The entry is keyed by application and user name. The extra parentheses keep the comma inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ((credentials_->entries[{std::string(kAppIdentifier), "ada"}]), "tok-1");
  // Taking the lines here also clears them, so the check after the logout can demand "account -"
  // as the only line.
  const auto told = tray_->take();
  EXPECT_NE(std::find(told.begin(), told.end(), "account ada"), told.end());

  auto [out_ok, out] = call("logout", "{}");
  ASSERT_TRUE(out_ok) << out;
  EXPECT_EQ(app_.core->clone_token(), std::nullopt);
  EXPECT_EQ(tray_->take(), std::vector<std::string>{"account -"});
  EXPECT_EQ(load_settings_file(dir_ / "settings.json").username, std::nullopt);
  EXPECT_TRUE(credentials_->entries.empty());
}

TEST_F(AccountCommands, RefusalsReachThePageAsSentences) {
  struct Case {
    const char* command;
    std::string args;
    std::string sentence_part;
  };
  // A fragment is enough for a match: the second case leaves the password out, and its refusal
  // only has to mention "password".
  const Case cases[] = {
      // A token never travels in clear text to another machine.
      {"login", R"({"serverUrl":"http://example.com","username":"a","password":"b"})",
       "Server must start with https://"},
      {"login", R"({"serverUrl":"https://x.test","username":"a"})", "password"},
      {"usage", "{}", "Not signed in."},
  };
  for (const Case& c : cases) {
    auto [ok, reply] = call(c.command, c.args);
    EXPECT_FALSE(ok) << c.command << " " << c.args;
    EXPECT_NE(reply.find(c.sentence_part), std::string::npos) << reply;
  }
  EXPECT_TRUE(service_.requests().empty());
}

// The failure tried here is a 500 from the config address. The command still succeeds and answers
// the JSON text false, so the page gets a plain no and not a rejection.
TEST_F(AccountCommands, GoogleProbeAnswersFalseOnEveryFailure) {
  service_.on("GET", "/auth/google/config", standin::Reply::error(500, "internal", "down"));
  auto [ok, reply] = call("google_available", R"({"serverUrl":")" + service_.url() + R"("})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply, "false");
}

}  // namespace
}  // namespace vesko::lib

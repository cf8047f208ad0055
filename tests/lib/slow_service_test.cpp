// A slow service holds up nothing local: with the stand-in keeping fifty of the pages' account
// requests open, the library's list and a note's opening still answer at once, through the
// same dispatcher, client and store the window application uses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/json.h"
#include "common/inline_target.h"
#include "common/quiet_library.h"
#include "common/temp_dir.h"
#include "common/tray_lines.h"
#include "lib/commands_account.h"
#include "lib/commands_library.h"
#include "platform/fakes.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "standin.h"
#include "store/library.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

using namespace std::chrono_literals;

class SlowService : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emitter = std::make_unique<shell::RecordingEmitter>();
    app_.credentials = std::make_unique<platform::FakeCredentialStore>();
    Settings settings = default_settings();
    settings.server_url = service_.url();
    settings.username = "ana";
    app_.tray = std::make_unique<testing_support::RecordingTray>();
    // Core's arguments dereference the credentials, emitter and tray, so those three must be
    // created before this line.
    app_.core =
        std::make_unique<Core>(dir_ / "settings.json", std::move(settings), service_.issue_token(),
                               *app_.credentials, *app_.emitter, *app_.tray);
    app_.http = service::build_http_client();
    app_.history = std::make_unique<store::History>((dir_ / "history.db").string());
    for (int i = 0; i < 20; ++i) {
      Note n;
      n.created_ms = 1'700'000'000'000 + i * 60'000;
      n.title = "Weekly sync " + std::to_string(i);
      n.seconds = 1800;
      n.segments = {Segment{"Speaker 1", 0, 5, "We agreed on the budget."}};
      auto id = store::insert_note(*app_.history, n);
      ASSERT_TRUE(id.ok()) << id.error();
      // After the loop this is the id of "Weekly sync 19", the note the test opens.
      last_id_ = *id;
    }
    register_account_commands(dispatcher_, app_);
    register_library_commands(dispatcher_, app_, std::make_shared<testing_support::QuietLibrary>());
  }

  testing_support::TempDir dir_{"vesko-slow-service"};
  standin::Standin service_;
  App app_;
  Dispatcher dispatcher_{testing_support::no_inline_target()};
  std::int64_t last_id_ = 0;
};

TEST_F(SlowService, LibraryAnswersWhileFiftyRequestsWait) {
  service_.on("GET", "/v1/me", standin::Reply::late(20s));
  // Shared with the callbacks by value, since the late answers may come when the test body has
  // already returned; a counter on the stack would be gone by then.
  auto answered = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(
        dispatcher_.invoke("main", "usage", "{}", [answered](bool, std::string) { ++*answered; }));
  }
  // Without this wait the library calls could finish before the fifty requests were open, and the
  // test would prove nothing.
  ASSERT_TRUE(service_.wait_for("GET", "/v1/me", 50));

  // call_parsed gives up after call_command's default of 10 s, half the 20 s hold. A list queued
  // behind the account requests therefore fails here instead of passing late.
  auto list = testing_support::call_parsed(dispatcher_, "library_list", R"({"query": {}})");
  ASSERT_TRUE(list.ok) << list.text();
  ASSERT_NE(list.value.as_array(), nullptr) << list.text();
  EXPECT_EQ(list.value.as_array()->size(), 20u);

  auto opened = testing_support::call_parsed(dispatcher_, "library_get",
                                             "{\"id\": " + std::to_string(last_id_) + "}");
  ASSERT_TRUE(opened.ok) << opened.text();
  EXPECT_EQ(opened["title"], json::Value("Weekly sync 19"));

  // Both came back while every account request was still held by the service.
  EXPECT_EQ(*answered, 0);
  // Checks the client's side as well: all fifty requests are still open, so the zero above doesn't
  // come from requests that were dropped.
  EXPECT_EQ(app_.http->in_flight(), 50u);
}

}  // namespace
}  // namespace vesko::lib

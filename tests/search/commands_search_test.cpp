// The search, question and summary commands as the pages call them, through the dispatcher,
// with Core, the store and the stand-in service behind them.
#include "lib/commands_search.h"
#include "common/inline_target.h"
#include "common/tray_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "platform/fakes.h"
#include "shell/settings.h"
#include "support/service_fixture.h"

namespace vesko::lib {
namespace {

using namespace std::chrono_literals;
using search::testing::words;

class SearchCommands : public search::testing::ServiceFixture {
 protected:
  // The emitter, credentials and tray go into app_ first because Core is built from references to
  // them. The summarizer and the command registration come last, since both are given app_ and
  // should find it filled in.
  SearchCommands() {
    auto recording = std::make_unique<shell::RecordingEmitter>();
    events_ = recording.get();
    app_.emitter = std::move(recording);
    app_.credentials = std::make_unique<platform::FakeCredentialStore>();
    Settings settings = default_settings();
    settings.server_url = service.url();
    app_.tray = std::make_unique<testing_support::RecordingTray>();
    app_.core = std::make_unique<Core>(dir / "settings.json", settings, std::string("tok-1"),
                                       *app_.credentials, *app_.emitter, *app_.tray);
    app_.http = http;
    app_.history = std::make_unique<store::History>(h.path());
    app_.summarizer = std::make_unique<search::Summarizer>(lib::summary_deps(app_));
    register_search_commands(dispatcher_, app_);
  }

  // ok and the answer's JSON text.
  std::pair<bool, std::string> call(const std::string& command, const std::string& args) {
    // The callback holds its own share of the promise, so an answer that comes after the wait
    // below has given up still has a live promise to write to.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto got = answer->get_future();
    EXPECT_TRUE(dispatcher_.invoke("main", command, args, [answer](bool ok, std::string json) {
      answer->set_value({ok, std::move(json)});
    }));
    // An answer that never comes turns into a failed pair, so the test reports it instead of
    // hanging.
    if (got.wait_for(20s) != std::future_status::ready) return {false, "<no answer>"};
    return got.get();
  }

  App app_;
  shell::RecordingEmitter* events_ = nullptr;
  // Declared after app_, so it is destroyed first, while the App its commands were registered with
  // still exists.
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

TEST_F(SearchCommands, AskRunRejectsWithItsErrorRecordAndAnswersWithItsResult) {
  // A question of blanks counts as empty. The rejection is a record with a code and a message,
  // where the summary commands reject with a bare JSON string.
  EXPECT_EQ(
      call("ask_run", R"({"args":{"req":1,"question":"  "}})"),
      std::make_pair(false, std::string(R"({"code":"empty","message":"Type a question first."})")));

  note_with(words(40, "Ana"), "Budget");
  service.on("POST", "/v1/ask",
             standin::Reply::json(200, R"({"found":false,"suggestions":["Ask later"]})"));
  // The arguments go by position here and by name above; both forms must be read. The 2 is the
  // request number, which the result has to carry back.
  auto [ok, reply] = call("ask_run", R"({"args":[2,"what about the word?",null,null]})");
  ASSERT_TRUE(ok) << reply;
  auto result = json::parse<AskResult>(reply);
  ASSERT_TRUE(result) << reply;
  EXPECT_EQ(result->req, 2u);
  EXPECT_FALSE(result->found);
  EXPECT_EQ(result->suggestions, (std::vector<std::string>{"Ask later"}));

  // No request 3 was ever started: cancelling it still succeeds and answers null.
  EXPECT_EQ(call("ask_cancel", R"({"req":3})"), std::make_pair(true, std::string("null")));
}

TEST_F(SearchCommands, SummaryCommandsAnswerWithTheNoteOrTheSentence) {
  auto id = note_with(words(40));
  service.on("POST", "/v1/notes/summarize",
             standin::Reply::json(200, R"({"summary":{"title":"T","summary":"Agreed."}})"));
  auto [ok, note] = call("summary_write", R"({"id":)" + std::to_string(id) + "}");
  ASSERT_TRUE(ok) << note;
  EXPECT_NE(note.find(R"("summary":"Agreed.")"), std::string::npos) << note;

  EXPECT_EQ(call("summary_restyle", R"({"id":)" + std::to_string(id) + R"(,"style":"sonnet"})"),
            std::make_pair(false, std::string(R"("That isn't a summary style.")")));
  // This relies on summary_write above: the only note now has its summary, so a batch finds
  // nothing to do.
  EXPECT_EQ(call("summary_batch_start", "{}"),
            std::make_pair(false, std::string(R"("Every note that can have a summary has one.")")));
  EXPECT_EQ(call("summary_batch_stop", "{}"), std::make_pair(true, std::string("null")));
  auto [state_ok, state] = call("summary_state", "{}");
  ASSERT_TRUE(state_ok) << state;
  // rfind from position 0 tests only the beginning, leaving the rest of the state record open.
  EXPECT_EQ(state.rfind(R"({"todo":0,"running":false,)", 0), 0u) << state;
}

TEST_F(SearchCommands, SearchFindsTheNoteByItsWords) {
  note_with({search::testing::seg("Ana", "the launch budget", 1, 2)}, "Plan");
  auto [ok, found] = call("search_all", R"({"args":{"text":"budget"}})");
  ASSERT_TRUE(ok) << found;
  // The comma after the 1 keeps a count such as 10 from matching.
  EXPECT_NE(found.find(R"("total":{"notes":1,)"), std::string::npos) << found;
  // The range is wide enough that the check does not depend on the date the fixture gives the
  // note.
  auto [days_ok, days] = call("search_days", R"({"fromMs":0,"toMs":9000000000000})");
  ASSERT_TRUE(days_ok) << days;
  EXPECT_NE(days, "[]");
}

}  // namespace
}  // namespace vesko::lib

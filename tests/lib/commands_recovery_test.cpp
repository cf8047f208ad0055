/*
 * Drives the recovery commands through a dispatcher over an application put together from real
 * parts, with fakes for the desk, credentials and tray. The fixture builds everything in SetUp
 * around a temporary settings file and history database, and the token passed to the build decides
 * whether the user counts as signed in. One test covers replies and refusals when signed in; the
 * other runs the same setup without a token.
 */
#include "lib/commands_recovery.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "common/tray_lines.h"
#include "dictation/settings_file.h"
#include "dictation_fixture.h"
#include "lib/commands_notes.h"
#include "lib/commands_search.h"
#include "platform/fakes.h"
#include "shell/emitter.h"
#include "store/library.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;

// The recovery commands over the application's own note host, with a store of their own.
class RecoveryCommands : public ::testing::Test {
 protected:
  // A virtual SetUp lets the signed-out fixture pass another token, which a base constructor
  // couldn't do. A failed ASSERT in build also keeps the test body from running.
  void SetUp() override { build(std::string("tok")); }
  // The parts the recoveries are made over, in the program's order, signed in with `token`.
  void build(std::optional<std::string> token) {
    ASSERT_TRUE(save_settings_file(Settings{}, dir_ / "settings.json"));
    app_.emitter = std::make_unique<shell::RecordingEmitter>();
    app_.tray = std::make_unique<testing_support::RecordingTray>();
    app_.core = std::make_unique<Core>(dir_ / "settings.json", Settings{}, std::move(token),
                                       credentials_, *app_.emitter, *app_.tray);
    app_.history = std::make_unique<store::History>((dir_ / "history.db").string());
    app_.pill = std::make_unique<Pill>(*app_.core, desk_, *app_.emitter, tray_);
    app_.pending_summaries = std::make_unique<notes::PendingSummaries>(pending_summary_deps(app_));
    create_notes(app_, *app_.pill);
    // Comes after the history, the pending summaries and the notes have been placed in app_, and
    // before the commands that use the recoveries are registered.
    create_recoveries(app_);
    register_recovery_commands(dispatcher_, app_);
  }

  testing_support::RawAnswer call(const std::string& command, const std::string& args = "{}") {
    return testing_support::call_command(dispatcher_, command, args);
  }

  // The credentials, desk and tray lines are declared before app_ because its parts hold on to
  // them and must be destroyed first.
  testing_support::TempDir dir_{"vesko-recover"};
  platform::FakeCredentialStore credentials_;
  testing::FakeDesk desk_;
  testing_support::RecordingTrayLines tray_;
  App app_;
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

TEST_F(RecoveryCommands, AnswerWithTheirRepliesAndRefusals) {
  // A finished note with no recording: it exists in the store, so the refusal is about its content
  // and not an unknown id.
  Note done;
  done.created_ms = 5;
  done.state = NoteState::done;
  auto id = store::insert_note(*app_.history, done);
  ASSERT_TRUE(id);

  // Doubled braces are fmt's escape for literal ones, so id 1 gives {"id":1}.
  auto start = call("recover_start", fmt::format(R"({{"id":{}}})", *id));
  ASSERT_FALSE(start.ok);
  EXPECT_EQ(start.json, R"("That note can't be recovered (it has no recording).")");
  // The id is text here, so the call is refused while its arguments are read, before any note is
  // looked up.
  auto bad = call("recover_start", R"({"id":"7"})");
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("invalid args `id` for command `recover_start`"), std::string::npos);

  // Nothing is being recovered, so cancelling succeeds and answers false; it isn't an error.
  auto cancel = call("recover_cancel", R"({"id":7})");
  ASSERT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.json, "false");

  // The store's one note is done, so there is nothing to list and recover_all starts none.
  auto pending = call("recover_pending");
  ASSERT_TRUE(pending.ok) << pending.json;
  EXPECT_EQ(pending.json, R"({"ids":[],"running":[]})");
  auto all = call("recover_all");
  ASSERT_TRUE(all.ok) << all.json;
  EXPECT_EQ(all.json, "0");
}

class RecoveryCommandsSignedOut : public RecoveryCommands {
 protected:
  void SetUp() override { build(std::nullopt); }
};

TEST_F(RecoveryCommandsSignedOut, AskToSignInFirst) {
  for (const char* command : {"recover_start", "recover_all"}) {
    // This store has no notes, yet the answer is about signing in, so the token is checked ahead
    // of the id.
    auto answer = call(command, R"({"id":1})");
    ASSERT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.json, R"("Sign in first, then Recover.")") << command;
  }
  EXPECT_TRUE(call("recover_pending").ok) << "listing needs no sign-in";
}

}  // namespace
}  // namespace vesko::lib

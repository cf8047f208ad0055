/*
 * Runs the voice commands against a temporary settings file, a Core and a history store, and
 * compares the raw JSON of the answers. SetUp builds these parts in the order they depend on each
 * other and registers the commands last. A test then calls a command and looks at the answer, at
 * the settings or store behind it and at the names of the events sent. Reading the events empties
 * the recorder, so each check covers what happened since the one before.
 */
#include "lib/commands_voices.h"
#include "common/inline_target.h"
#include "common/tray_lines.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <filesystem>

#include "base/atomic_file.h"
#include "base/json.h"
#include "common/temp_dir.h"
#include "dictation/settings_file.h"
#include "platform/fakes.h"
#include "records/settings.h"
#include "shell/emitter.h"
#include "store/library.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;

// The voice commands over a settings file, a store and a recording emitter of their own.
class VoiceCommands : public ::testing::Test {
 protected:
  // The settings file comes first, then the emitter and tray that Core refers to, then Core and
  // the store, and finally the commands that use them all.
  void SetUp() override {
    settings_path_ = dir_ / "settings.json";
    ASSERT_TRUE(save_settings_file(Settings{}, settings_path_));
    auto emitter = std::make_unique<shell::RecordingEmitter>();
    emitter_ = emitter.get();
    app_.emitter = std::move(emitter);
    app_.tray = std::make_unique<testing_support::RecordingTray>();
    app_.core = std::make_unique<Core>(settings_path_, Settings{}, std::nullopt, credentials_,
                                       *app_.emitter, *app_.tray);
    // Only names the database. Opening the store creates no file, which the first test below
    // relies on.
    app_.history = std::make_unique<store::History>((dir_ / "history.db").string());
    register_voices_commands(dispatcher_, app_);
  }

  // Returns the answer as JSON text, so an expected error sentence has to include its quotes.
  testing_support::RawAnswer call(const std::string& command, const std::string& args = "{}") {
    return testing_support::call_command(dispatcher_, command, args);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : emitter_->take()) out.push_back(e.name);
    return out;
  }

  testing_support::TempDir dir_{"vesko-voices"};
  fs::path settings_path_;
  platform::FakeCredentialStore credentials_;
  shell::RecordingEmitter* emitter_ = nullptr;
  App app_;
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

// Asking for the list must not create the database either.
TEST_F(VoiceCommands, InfoBeforeAnyDatabaseListsNobody) {
  const auto info = call("voices_info");
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.json, R"({"enabled":true,"people":[]})");
  EXPECT_FALSE(fs::exists(dir_ / "history.db"));
}

// Looks for the change in memory, in the file, in the events and in the next voices_info answer.
TEST_F(VoiceCommands, SwitchingOffIsWrittenAndTold) {
  auto off = call("voices_set_enabled", R"({"enabled":false})");
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, "null");
  EXPECT_FALSE(app_.core->clone_settings().recognize_voices);
  auto saved = read_file(settings_path_);
  ASSERT_TRUE(saved);
  // Read as plain JSON rather than as Settings, so the test sees whether the key itself was
  // written.
  auto file = json::parse<json::Value>(*saved);
  ASSERT_TRUE(file) << *saved;
  const json::Value* on = file->find("recognize_voices");
  ASSERT_TRUE(on) << *saved;
  EXPECT_EQ(on->as_bool(), std::optional<bool>(false));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"library-changed"}));
  EXPECT_EQ(call("voices_info").json, R"({"enabled":false,"people":[]})");

  // The events of switching off were already taken above, so an empty list speaks for this call
  // alone.
  ASSERT_TRUE(call("voices_set_enabled", R"({"enabled":true})").ok);
  EXPECT_TRUE(event_names().empty()) << "turning recognition on tells nobody";
}

// Goes from the earliest failure to success: an argument is missing, then the voice isn't there,
// then the note isn't there, and at last the note exists.
TEST_F(VoiceCommands, ConfirmDismissAndForgetAnswerWithTheirSentences) {
  auto missing = call("voices_confirm", R"({"id":1})");
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("invalid args `speaker` for command `voices_confirm`"),
            std::string::npos)
      << missing.json;
  auto confirm = call("voices_confirm", R"({"id":1,"speaker":"Ana"})");
  ASSERT_FALSE(confirm.ok);
  EXPECT_EQ(confirm.json, R"("That voice isn't kept any more, so there's nothing to keep.")");
  auto dismiss = call("voices_dismiss", R"({"id":1,"speaker":"Ana"})");
  ASSERT_FALSE(dismiss.ok);
  EXPECT_EQ(dismiss.json, R"("That note doesn't exist any more.")");

  // A note without any voices is enough: dismissing "Ana" on it succeeds and answers with an empty
  // voices list.
  Note n;
  n.created_ms = 5;
  auto id = store::insert_note(*app_.history, n);
  ASSERT_TRUE(id);
  // Doubled braces are fmt's way of writing literal ones, so id 1 gives {"id":1,"speaker":"Ana"}.
  auto kept = call("voices_dismiss", fmt::format(R"({{"id":{},"speaker":"Ana"}})", *id));
  ASSERT_TRUE(kept.ok) << kept.json;
  EXPECT_NE(kept.json.find("\"voices\":[]"), std::string::npos) << kept.json;

  // Throws away the events so far, so that only those of voices_forget are counted.
  emitter_->take();
  // "Ana" was never kept, since confirming failed above. Forgetting an unknown name still succeeds
  // and still announces a change.
  ASSERT_TRUE(call("voices_forget", R"({"name":"Ana"})").ok);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"library-changed"}));
}

}  // namespace
}  // namespace vesko::lib

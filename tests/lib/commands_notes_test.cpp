/*
 * Checks which paths may be opened from the notes folder, and how the notes commands answer when
 * nobody is signed in and nothing is recording. The path tests call notes_open_target directly on
 * a temporary folder. The command tests send JSON through a dispatcher to a real Notes session,
 * which gets its token, settings and capture support from a stub host. The tests change that
 * host's settings and read its recorded events to see what the session took in and sent out.
 */
#include "lib/commands_notes.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "common/quiet_notes.h"
#include "common/temp_dir.h"
#include "shell/emitter.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;

// The stream closes on return, so the file exists with one byte in it before the next step. A
// failure to create it isn't reported here.
void touch(const fs::path& p) {
  std::ofstream(p) << "x";
}

struct OpenCase {
  const char* name;
  const char* path;     // relative to the test folder; "" for none
  const char* refusal;  // "" when the file is opened
};

class NotesOpen : public ::testing::TestWithParam<OpenCase> {
 protected:
  // outside.md lies beside the notes folder, not in it. link.md lies in the folder but leads to
  // that outside file, so its own location and its target disagree.
  NotesOpen() {
    fs::create_directories(folder_);
    touch(folder_ / "Call.WAV");
    touch(folder_ / "Call.md");
    touch(folder_ / "slides.pdf");
    touch(folder_ / "README");
    touch(dir_.path() / "outside.md");
    fs::create_symlink(dir_.path() / "outside.md", folder_ / "link.md");
  }
  testing_support::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  fs::path folder_ = dir_.path() / "Vesko Notes";
};

TEST_P(NotesOpen, OpensOnlyTheNotesOwnFiles) {
  const OpenCase& c = GetParam();
  auto target = notes_open_target(folder_, (dir_.path() / c.path).string());
  // An empty refusal has the null character first, which reads as false and selects the branch for
  // an opened file.
  if (*c.refusal) {
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(), c.refusal);
  } else {
    ASSERT_TRUE(target) << target.error();
    // The answer is the resolved path, so the expected one is resolved too; otherwise a link
    // anywhere above the temporary folder would make equal files compare as different.
    EXPECT_EQ(*target, fs::canonical(dir_.path() / c.path));
  }
}

// The two outside cases have an allowed ending, so only their location can refuse them: "Vesko
// Notes/../outside.md" begins with the folder's name yet resolves beside it, and link.md resolves
// to the same file. The refusal constants are read as C strings through data(), so they must be
// null-terminated. Case names may hold only letters, digits and underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, NotesOpen,
    ::testing::Values(OpenCase{"wav_in_capitals", "Vesko Notes/Call.WAV", ""},
                      OpenCase{"markdown", "Vesko Notes/Call.md", ""},
                      OpenCase{"pdf", "Vesko Notes/slides.pdf", kOnlyOwnFilesText.data()},
                      OpenCase{"no_extension", "Vesko Notes/README", kOnlyOwnFilesText.data()},
                      OpenCase{"the_folder_itself", "Vesko Notes", kOnlyOwnFilesText.data()},
                      OpenCase{"parent_component", "Vesko Notes/../outside.md",
                               kNotInNotesFolderText.data()},
                      OpenCase{"link_out", "Vesko Notes/link.md", kNotInNotesFolderText.data()},
                      OpenCase{"missing", "Vesko Notes/gone.md", "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither "Documents" nor the folder below it exists beforehand, so both levels have to be
// created.
TEST(NotesOpenFolder, NoPathOpensTheFolderAndCreatesItFirst) {
  testing_support::TempDir dir;
  const fs::path folder = dir.path() / "Documents" / "Vesko Notes";
  auto target = notes_open_target(folder, std::nullopt);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, folder);
  EXPECT_TRUE(fs::is_directory(folder));
}

// A host with nobody signed in and no capture: enough for the commands that only read or
// refuse.
class IdleHost final : public notes::NotesHost {
 public:
  std::optional<std::string> token() override { return std::nullopt; }
  Settings settings() override { return settings_; }
  service::HttpClient& http() override { return *http_; }
  store::History& history() override { return history_; }
  shell::Emitter& emitter() override { return emitter_; }
  Result<fs::path> notes_folder() override { return fs::path("/nonexistent"); }
  // A default CaptureSupport is what makes notes_sources answer "supported":false below.
  CaptureSupport probe_capture() override { return {}; }
  Result<audio::CaptureSession> start_capture(const CaptureSupport&) override {
    return err("no capture");
  }

  // Public so that a test can change the settings and drain the events of a host already in use.
  Settings settings_;
  shell::RecordingEmitter emitter_;

 private:
  std::shared_ptr<service::HttpClient> http_ = service::HttpClient::create().value();
  store::History history_{"/nonexistent/history.db"};
};

class NotesCommands : public ::testing::Test {
 protected:
  // Notes takes the host by reference, so the host is created first, and the commands are
  // registered once the session exists.
  NotesCommands() {
    app_.notes_host = std::make_unique<IdleHost>();
    app_.notes =
        std::make_unique<notes::Notes>(*app_.notes_host, voices_, summaries_, app_.stop.token());
    register_notes_commands(dispatcher_, app_);
  }
  testing_support::RawAnswer call(const std::string& command, const std::string& args = "{}") {
    return testing_support::call_command(dispatcher_, command, args);
  }
  // The cast holds because the constructor installs an IdleHost; a test that swaps in another host
  // must not call this.
  IdleHost& host() { return static_cast<IdleHost&>(*app_.notes_host); }

  // Declared before app_ so that they are destroyed after the session that was given them.
  testing_support::NoVoices voices_;
  testing_support::NoSummaryWait summaries_;
  App app_;
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

TEST_F(NotesCommands, AnswerWithTheSessionsSnapshotAndSentences) {
  // Set after the session was built, so the snapshot has to reflect the host's settings as they
  // are now.
  host().settings_.notes_keep_audio = true;
  auto state = call("notes_state");
  ASSERT_TRUE(state.ok) << state.json;
  auto parsed = json::parse<json::Value>(state.json);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(state.json.substr(0, 16), R"({"phase":"idle",)");
  EXPECT_NE(state.json.find(R"("keep_audio":true)"), std::string::npos);

  auto mark = call("notes_bookmark");
  EXPECT_FALSE(mark.ok);
  // An error is a JSON string as well, hence the quotes inside the expected text.
  EXPECT_EQ(mark.json, R"("Notes aren't being recorded.")");

  // An empty title is a valid argument, so this call gets as far as the missing token.
  auto start = call("notes_start", R"({"title":""})");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.json, R"("Sign in first.")");
  EXPECT_FALSE(call("notes_start").ok);  // the title is required

  EXPECT_TRUE(call("notes_stop_waiting").ok);
  EXPECT_TRUE(app_.notes->waiting_stopped());

  auto sources = call("notes_sources");
  ASSERT_TRUE(sources.ok);
  EXPECT_EQ(sources.json.substr(0, 18), R"({"supported":false)");

  // Empties the events recorded so far, so the single one counted below comes from the reset.
  host().emitter_.take();
  EXPECT_EQ(call("notes_reset").json, "null");
  auto sent = host().emitter_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "notes-state");
}

}  // namespace
}  // namespace vesko::lib

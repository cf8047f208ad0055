// The import commands through the dispatcher: the pick over a stand-in Open dialog with its
// filters and owner, its refusals, and the small commands over the import's state.
#include "lib/commands_import.h"
#include "common/file_desk.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/local_time.h"
#include "common/temp_dir.h"
#include "import/adding.h"
#include "platform/fakes.h"
#include "shell/emitter.h"
#include "store/import_queue.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Signed in or not as the test says, notes in the test's folder; nothing gets as far as a
// summary, a recovery or a delete.
class CommandsImportHost final : public import::ImportHost, public import::ImportRecoveries {
 public:
  // Keeps a reference to the flag, not its value, so a test can sign out after the importer is
  // built and the next call sees it.
  CommandsImportHost(std::atomic<bool>& signed_in, fs::path notes)
      : signed_in_(signed_in), notes_(std::move(notes)) {}
  bool signed_in() override { return signed_in_.load(); }
  Task<std::optional<json::Value>> account() override { co_return std::nullopt; }
  Result<fs::path> notes_folder() override { return notes_; }
  std::int64_t now_ms() override { return vesko::now_ms(); }
  Task<import::SummaryAnswer> summarize(std::int64_t) override {
    co_return import::SummaryAnswer{import::SummaryAnswer::Kind::refused, "No summaries here.",
                                    false};
  }
  Task<void> delete_notes(std::vector<store::DeletedNote>) override { co_return; }
  std::shared_ptr<import::RecoveryDone> start_recovery(std::int64_t) override { return nullptr; }
  bool is_recovering(std::int64_t) override { return false; }
  bool cancel_recovery(std::int64_t) override { return false; }
  std::vector<std::int64_t> recovering_ids() override { return {}; }

 private:
  std::atomic<bool>& signed_in_;
  fs::path notes_;
};

class ImportCommands : public ::testing::Test {
 protected:
  // The importer's ports are made from the dereferenced history and emitter, so both must exist
  // before it does. The one host object is passed twice, once for each interface it implements.
  void SetUp() override {
    app_.history = std::make_unique<store::History>((dir_ / "history.db").string());
    app_.emitter = std::make_unique<shell::RecordingEmitter>();
    // The address is kept so that a test can check which window the dialog was opened over.
    main_ = &app_.windows.add(std::make_unique<platform::FakeWindow>("main"));
    app_.importer = std::make_unique<import::Importer>(
        import::ImportPorts{*app_.history, *app_.emitter, host_, host_});
    register_import_commands(dispatcher_, app_, desk_);
  }

  void TearDown() override {
    // A run clears its slot before its last step; the importer goes once the run has returned.
    auto running = [&] { return app_.importer->runner() || app_.importer->runs_in_flight() > 0; };
    // Polls for up to 4000 times 5 ms, 20 seconds. Both conditions are needed: the runner is
    // already gone during a run's last step, while runs_in_flight still counts that run.
    for (int i = 0; i < 4000 && running(); ++i) std::this_thread::sleep_for(5ms);
  }

  testing_support::RawAnswer call(const std::string& command) {
    return testing_support::call_command(dispatcher_, command, "{}");
  }

  // The order of these members matters: the host's initializer uses the folder and the flag, so
  // both are declared before it. The dispatcher comes last and is therefore destroyed first,
  // before the app its commands work on.
  testing_support::TempDir dir_{"vesko-import-commands"};
  std::atomic<bool> signed_in_{true};
  CommandsImportHost host_{signed_in_, dir_ / "notes"};
  App app_;
  platform::Window* main_ = nullptr;
  testing_support::FakeFileDesk desk_{notes::ExportFolders{dir_.path(), dir_.path()}};
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

TEST_F(ImportCommands, PickOpensTheDialogWithBothFiltersOverTheMainWindow) {
  // An empty list means the dialog was shown and nothing was picked. An answer without a value, as
  // in PickRefusals, means it couldn't be shown.
  desk_.open.answer = std::vector<std::string>{};
  auto answer = call("import_pick");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"queued":0,"long":[],"skipped":[]})");
  ASSERT_EQ(desk_.open.asked.size(), 1u);
  const platform::OpenDialogOptions& asked = desk_.open.asked[0];
  EXPECT_EQ(asked.parent, main_);
  EXPECT_TRUE(asked.multiple);
  ASSERT_EQ(asked.filters.size(), 2u);
  EXPECT_EQ(asked.filters[0].label, "Audio, video, transcripts and notes");
  // The count together with the first and last entry notices an extension that is added or dropped
  // without listing them all.
  EXPECT_EQ(asked.filters[0].extensions.size(), 25u);
  EXPECT_EQ(asked.filters[0].extensions.front(), "wav");
  EXPECT_EQ(asked.filters[0].extensions.back(), "htm");
  EXPECT_EQ(asked.filters[1].label, "All files");
  EXPECT_EQ(asked.filters[1].extensions, std::vector<std::string>{"*"});
  // Picking nothing is a success with zero files and must not start a run.
  EXPECT_FALSE(app_.importer->runner());
}

TEST_F(ImportCommands, PickedFilesAreAddedAndImported) {
  std::ofstream(dir_ / "minutes.txt") << "We met and agreed.";
  desk_.open.answer = std::vector<std::string>{(dir_ / "minutes.txt").string()};
  auto answer = call("import_pick");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"queued":1,"long":[],"skipped":[]})");
  // The reply says only that the file was queued; the import goes on after it. This waits up to 10
  // seconds for it to finish, and at(0) then throws instead of reading past the end if there is no
  // result.
  for (int i = 0; i < 2000 && app_.importer->status().done < 1; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app_.importer->status().results.at(0).result, ImportOutcome::imported);
}

TEST_F(ImportCommands, PickRefusals) {
  desk_.open.answer.reset();  // the dialog couldn't be shown
  auto unseen = call("import_pick");
  EXPECT_FALSE(unseen.ok);
  EXPECT_EQ(unseen.json, R"("The file chooser didn't open.")");

  signed_in_ = false;
  // The first call may have recorded a request, so the record is emptied. If it is still empty
  // afterwards, the sign-in check came before the dialog.
  desk_.open.asked.clear();
  auto signed_out = call("import_pick");
  EXPECT_FALSE(signed_out.ok);
  EXPECT_EQ(signed_out.json, json::write(std::string(import::kSignInToImportText)));
  EXPECT_TRUE(desk_.open.asked.empty());
  EXPECT_FALSE(call("import_resume").ok);
  EXPECT_FALSE(call("import_accept_long").ok);
}

TEST_F(ImportCommands, StateShowsAQueueLeftWaitingAndCancelEmptiesIt) {
  // Goes straight into the store and not through the pick, so files are waiting while no run has
  // been started for them. The path doesn't have to exist, as nothing opens it.
  ASSERT_TRUE(store::enqueue_imports(*app_.history, {"/nowhere/a.mp3"}));
  auto state = call("import_state");
  ASSERT_TRUE(state.ok);
  EXPECT_NE(state.json.find(R"("paused":"Signed out. Sign in, then try again.")"),
            std::string::npos)
      << state.json;
  EXPECT_TRUE(call("import_cancel").ok);
  // Cancelling empties the queue in the database too, not just the state shown.
  EXPECT_EQ(store::import_queue_counts(*app_.history)->files, 0u);
  EXPECT_TRUE(call("import_dismiss").ok);
  EXPECT_TRUE(call("import_skip_long").ok);
  // Once the queue is cancelled and the result dismissed, the state is again that of a default
  // ImportStatus, field for field.
  EXPECT_EQ(call("import_state").json, json::write(ImportStatus{}));
}

}  // namespace
}  // namespace vesko::lib

// An imported recording sent to the stand-in service through the notes' own recoveries, and
// the day's allowance read from the stand-in's account reply.
#include <gtest/gtest.h>

#include "base/local_time.h"
#include "import/runner.h"
#include "import/sending.h"
#include "import_fixture.h"
#include "notes/recovery.h"
#include "notes/session_fixture.h"
#include "service/api.h"
#include "standin.h"

namespace vesko::import::testing {
namespace {

// The import's host over the notes' fake host and the stand-in; no summaries are asked here.
class SendingHost final : public ImportHost {
 public:
  SendingHost(notes::testing::FakeHost& host, standin::Standin& standin)
      : host_(host), standin_(standin) {}
  bool signed_in() override { return host_.token().has_value(); }
  // Gives no value both without a token and when the request fails, so a caller can't tell the two
  // apart from the answer. The token is read afresh on each call, which means a changed one counts
  // from the next call.
  Task<std::optional<json::Value>> account() override {
    auto token = host_.token();
    if (!token) co_return std::nullopt;
    auto me = co_await service::authorized_get_me(host_.http(), standin_.url(), *token);
    if (!me) co_return std::nullopt;
    co_return std::move(*me);
  }
  Result<fs::path> notes_folder() override { return host_.notes_folder(); }
  std::int64_t now_ms() override { return vesko::now_ms(); }
  Task<SummaryAnswer> summarize(std::int64_t) override {
    co_return SummaryAnswer{SummaryAnswer::Kind::refused, "No summaries here.", false};
  }
  Task<void> delete_notes(std::vector<store::DeletedNote>) override { co_return; }

 private:
  notes::testing::FakeHost& host_;
  standin::Standin& standin_;
};

class SendToService : public ::testing::Test {
 protected:
  // The server address and the token are in place before the importer exists. Keeping audio is
  // switched on because the partial import below looks for the recording on disk.
  void SetUp() override {
    host_.change_settings([&](Settings& s) {
      s.server_url = standin_.url();
      s.notes_keep_audio = true;
    });
    host_.set_token(standin_.issue_token());
    importer_ = std::make_unique<Importer>(
        ImportPorts{host_.history(), host_.emitter(), import_host_, import_recoveries_});
  }

  // Waits until the runner, its runs and the recoveries' tasks have ended, because the members are
  // destroyed right after this and a task still running would use them. The first wait is an
  // ASSERT: if it times out, the second is not reached.
  void TearDown() override {
    importer_->stop_runner();
    ASSERT_TRUE(notes::testing::eventually(
        [&] { return !importer_->runner() && importer_->runs_in_flight() == 0; }));
    EXPECT_TRUE(notes::testing::eventually([&] { return recoveries_.tasks_running() == 0; }));
  }

  // Queues one file, starts the runner and blocks until it is gone, for up to 60 seconds. A
  // timeout is recorded as a failure but the status is still returned. The runner also goes away
  // on a pause, so the status can come back with no result in it.
  ImportStatus run(const fs::path& file) {
    EXPECT_TRUE(store::enqueue_imports(host_.history(), {file.string()}));
    start_import_runner(*importer_);
    EXPECT_TRUE(notes::testing::eventually([&] { return !importer_->runner(); }, 60s));
    return importer_->status();
  }

  // The order of the members matters: host_ is built on the path of dir_, recoveries_ on the three
  // fakes, and the import's adapters on those. Destruction runs the other way round, so importer_
  // goes first and the folder last.
  testing_support::TempDir dir_{"vesko-import-send"};
  standin::Standin standin_;
  notes::testing::FakeHost host_{dir_.path()};
  notes::testing::FakeActivity activity_;
  notes::testing::FakeSummaryWait summaries_;
  notes::Recoveries recoveries_{host_, activity_, summaries_};
  SendingHost import_host_{host_, standin_};
  RecoveriesForImport import_recoveries_{recoveries_};
  std::unique_ptr<Importer> importer_;
};

TEST_F(SendToService, ARecordingBecomesATranscribedNote) {
  const fs::path mp3 = make_tone(dir_ / "files" / "Design review.mp3", 40);
  const ImportStatus s = run(mp3);
  ASSERT_EQ(s.results.size(), 1u) << json::write(s);
  // An ASSERT, since the note id read next is an optional that another outcome may leave empty.
  ASSERT_EQ(s.results[0].result, ImportOutcome::imported) << s.results[0].message;
  auto note = store::get_note(host_.history(), *s.results[0].note_id);
  // Two layers are tested: the outer one says whether the store could be read, the inner one
  // whether it has such a note.
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->state, NoteState::done);
  EXPECT_EQ((*note)->title, "Design review");
  EXPECT_EQ((*note)->imported, "Design review.mp3");
  EXPECT_FALSE((*note)->segments.empty());
  const auto sessions = standin_.note_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].recovery) << "an import opens an ordinary session";
  EXPECT_FALSE(sessions[0].chunks.empty());
}

// The allowance runs out between two pieces: the note keeps what came through and the
// recording, and the file's line says it is only part and how to send the rest.
TEST_F(SendToService, AnAllowanceThatRunsOutMidwaySaysTheImportIsPartial) {
  // Just the chunk numbered 1 gets the 402, so what went before it is transcribed; the check for
  // segments below depends on that.
  standin_.on("PUT", "/v1/notes/*/chunks/1",
              standin::Reply::error(402, "quota_exceeded", "daily allowance used up"));
  const fs::path mp3 = make_tone(dir_ / "files" / "Long talk.mp3", 40);
  const ImportStatus s = run(mp3);
  ASSERT_EQ(s.results.size(), 1u) << json::write(s);
  // A partial import still counts as imported, not failed. That something is lacking shows in the
  // message and in the state of the note.
  EXPECT_EQ(s.results[0].result, ImportOutcome::imported);
  EXPECT_NE(s.results[0].message.find("Only part of it was transcribed."), std::string::npos)
      << s.results[0].message;
  EXPECT_NE(s.results[0].message.find(kAllowanceText), std::string::npos) << s.results[0].message;
  EXPECT_NE(s.results[0].message.find("press Recover"), std::string::npos);
  auto note = store::get_note(host_.history(), *s.results[0].note_id);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->state, NoteState::partial);
  EXPECT_FALSE((*note)->segments.empty());
  ASSERT_TRUE((*note)->audio_path);
  EXPECT_TRUE(fs::exists(*(*note)->audio_path)) << "the rest can be sent later";
}

TEST_F(SendToService, AUsedUpAllowanceStopsBeforeDecoding) {
  standin::Usage usage;
  // 3600 less 3599.5 leaves half a second, which already counts as used up.
  usage.notes_daily_seconds = 3600;
  usage.notes_used_seconds = 3599.5;
  standin_.usage(usage);
  const ImportStatus s = run(make_tone(dir_ / "files" / "a.mp3", 2));
  EXPECT_EQ(s.paused, std::string(kAllowanceText));
  EXPECT_TRUE(standin_.note_sessions().empty());
  // The pause is written to the history store too, not just shown in the status.
  auto pause = store::read_import_pause(host_.history());
  ASSERT_TRUE(pause && *pause);

  // Now exactly one second is left, and that is enough to go on. The file isn't queued again: it
  // stayed in the queue through the pause, and resume_import starts the runner by itself.
  usage.notes_used_seconds = 3599;
  standin_.usage(usage);
  ASSERT_TRUE(resume_import(*importer_));
  EXPECT_TRUE(notes::testing::eventually([&] { return !importer_->runner(); }, 60s));
  ASSERT_EQ(importer_->status().results.size(), 1u);
  EXPECT_EQ(importer_->status().results[0].result, ImportOutcome::imported)
      << importer_->status().results[0].message;
}

}  // namespace
}  // namespace vesko::import::testing

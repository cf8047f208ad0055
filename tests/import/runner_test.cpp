// Whole runs of the import queue over files made here: texts become finished notes with their
// Markdown files and summary stages, recordings are decoded and handed to the recovery, and
// the run stops, pauses, resumes and cancels as the queue's rules say.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/atomic_file.h"
#include "import/one_file.h"
#include "import/transcript.h"
#include "import_fixture.h"
#include "notes/note_files.h"
#include "store/note_delete.h"
#include "store/sql.h"
#include "support/fixtures.h"

namespace vesko::import::testing {
namespace {

class ImportRun : public ImportBench {
 protected:
  fs::path text_file(const std::string& name, const std::string& text) {
    write_file(files_ / name, text);
    return files_ / name;
  }

  std::vector<Note> notes_in_store() {
    std::vector<Note> out;
    // Asks for ids 1 to 20 one by one and skips those that don't exist, so a test whose notes get
    // higher ids would not see them here.
    for (std::int64_t id = 1; id <= 20; ++id)
      if (auto n = store::get_note(*history_, id); n && *n) out.push_back(**n);
    return out;
  }

  // Pairs of outcome and message let a test compare a whole result list, order included, in one
  // step.
  static std::vector<std::pair<ImportOutcome, std::string>> outcomes(const ImportStatus& s) {
    std::vector<std::pair<ImportOutcome, std::string>> out;
    for (const auto& r : s.results) out.emplace_back(r.result, r.message);
    return out;
  }
};

TEST_F(ImportRun, TextsBecomeFinishedNotesWithTheirFiles) {
  // 39 words is one short of the 40 that earn a summary; the Word document below has 45.
  const fs::path plain = text_file("Kickoff_notes.txt", words(39));
  const fs::path srt = files_ / "standup.srt";
  // The run works on a copy in the bench's own folder, so the shared test data isn't what gets
  // imported.
  fs::copy_file(fs::path(VESKO_TEST_DATA) / "standup.srt", srt);
  write_file(files_ / "Budget review.docx", make_docx(paragraph(words(45))));
  queue({plain, srt, files_ / "Budget review.docx"});

  const ImportStatus s = run_queue();
  ASSERT_EQ(s.results.size(), 3u) << json::write(s);
  for (const auto& r : s.results) {
    EXPECT_EQ(r.result, ImportOutcome::imported) << r.name << ": " << r.message;
    // The ids are dereferenced below, so the test must end here if one is missing.
    ASSERT_TRUE(r.note_id);
  }
  EXPECT_EQ(s.done, 3u);
  EXPECT_EQ(s.total, 3u);
  EXPECT_FALSE(s.running);

  const Note a = note(*s.results[0].note_id);
  EXPECT_EQ(a.title, "Kickoff notes");
  EXPECT_EQ(a.state, NoteState::done);
  EXPECT_EQ(a.imported, "Kickoff_notes.txt");
  EXPECT_FALSE(a.my_notes.empty());
  ASSERT_TRUE(a.transcript_path);
  EXPECT_TRUE(fs::path(*a.transcript_path).parent_path() == notes_);
  EXPECT_TRUE(fs::exists(*a.transcript_path));

  const Note b = note(*s.results[1].note_id);
  ASSERT_EQ(b.segments.size(), 3u);
  EXPECT_EQ(b.segments[1].speaker, "Bob");
  EXPECT_DOUBLE_EQ(b.seconds, 12.0);

  // Only the Word document has 40 words or more: one summary stage, after the files.
  EXPECT_EQ(summarized(), std::vector<std::int64_t>{*s.results[2].note_id});
  EXPECT_EQ(s.summaries_left, 0u);
  // Waiting files and waiting summary stages are counted apart; a sum of 0 means the run left
  // neither kind behind.
  auto counts = store::import_queue_counts(*history_);
  EXPECT_EQ(counts->files + counts->summaries, 0u);
}

TEST_F(ImportRun, TheSameFileIsImportedOnceUntilItsNoteIsDeleted) {
  // Both files hold the same bytes under different names, so the second is recognised by its
  // content.
  const fs::path first = text_file("minutes.md", "# Plan\n\nWe agreed.");
  const fs::path copy = text_file("minutes copy.md", "# Plan\n\nWe agreed.");
  queue({first, copy});
  ImportStatus s = run_queue();
  EXPECT_EQ(outcomes(s), (std::vector<std::pair<ImportOutcome, std::string>>{
                             {ImportOutcome::imported, ""},
                             {ImportOutcome::skipped, "Already imported as \u201cPlan\u201d."}}));

  // Deleting the note's row is enough to let the same bytes in again; the file that was skipped
  // before is now imported.
  auto deleted = store::delete_note_rows(*history_, {*s.results[0].note_id});
  ASSERT_TRUE(deleted);
  queue({copy});
  importer().add_queued_files(1);
  s = run_queue();
  // The second run's status holds its own single result, not the two from the run before.
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].result, ImportOutcome::imported);
}

TEST_F(ImportRun, RefusedAndMissingFilesAreRecordedAndTheRunGoesOn) {
  // The first bytes outrank the .txt extension, so this is refused as a PDF.
  write_file(files_ / "scan.txt", "%PDF-1.7 looks like a pdf");
  fs::create_directories(files_ / "folder.txt");
  // White space alone counts as an empty transcript.
  write_file(files_ / "empty.txt", "   \n");
  // Queued last, so its import shows that none of the four files before it ended the run.
  const fs::path good = text_file("ok.txt", "Fine.");
  queue({files_ / "gone.txt", files_ / "folder.txt", files_ / "scan.txt", files_ / "empty.txt",
         good});
  const ImportStatus s = run_queue();
  ASSERT_EQ(s.results.size(), 5u);
  EXPECT_EQ(s.results[0].message, std::string(kFileGoneText));
  EXPECT_EQ(s.results[1].message, "This isn't a file Vesko can read.");
  EXPECT_EQ(s.results[2].result, ImportOutcome::skipped);
  EXPECT_EQ(s.results[2].message,
            "PDFs can't be imported yet. Export it as a Word (.docx), text or Markdown file "
            "instead.");
  EXPECT_EQ(s.results[3].result, ImportOutcome::failed);
  EXPECT_EQ(s.results[3].message, import_error_text(TranscriptError::empty()));
  EXPECT_EQ(s.results[4].result, ImportOutcome::imported);
  // Skipped and failed files count as done too, so done reaches the number queued.
  EXPECT_EQ(s.done, 5u);
}

TEST_F(ImportRun, SignedOutStopsTheRunAndKeepsTheRow) {
  // The run stops without using up the row: there is no result, and the file still waits in the
  // queue.
  signed_in_ = false;
  queue({text_file("a.txt", "Hello.")});
  const ImportStatus s = run_queue();
  EXPECT_EQ(s.paused, std::string(kSignedOutText));
  EXPECT_TRUE(s.results.empty());
  EXPECT_EQ(store::import_queue_counts(*history_)->files, 1u);
  // Being signed out shows in the status only; no pause is written to the store.
  EXPECT_FALSE(*store::read_import_pause(*history_));
  EXPECT_EQ(resume_import(importer()).error(), std::string(kSignInToImportText));
}

TEST_F(ImportRun, SummaryStagesRetryABusyServiceThenGoBackToTheQueue) {
  queue({text_file("long.txt", words(60))});
  // The last argument is true here and false in the refusal below; with it set, the same stage is
  // asked for again.
  summaries_ = {SummaryAnswer{SummaryAnswer::Kind::later, "The service is busy.", true}};
  repeat_last_ = true;
  const ImportStatus s = run_queue();
  // One first request and ten retries.
  EXPECT_EQ(summarized().size(), 11u);
  EXPECT_EQ(s.paused, "The service is busy.");
  // After the last retry the stage is back in the queue, where a resumed run can find it.
  EXPECT_EQ(store::import_queue_counts(*history_)->summaries, 1u);
  EXPECT_EQ(s.summaries_left, 1u);

  // A refusal of the note itself drops the stage quietly; one of the service fails it.
  summaries_ = {SummaryAnswer{SummaryAnswer::Kind::failed, "The service refused it.", false}};
  // With repeat_last_ off, the refusal is used up by a single call.
  repeat_last_ = false;
  ASSERT_TRUE(resume_import(importer()));
  wait_for_run_end();
  const ImportStatus again = importer().status();
  // Resuming goes on with the same list: the file's result comes first, then the failed summary.
  ASSERT_EQ(again.results.size(), 2u);
  EXPECT_EQ(again.results[1].message,
            "No summary: The service refused it. You can write one from the note.");
  EXPECT_FALSE(again.paused);
  EXPECT_EQ(store::import_queue_counts(*history_)->summaries, 0u);
}

TEST_F(ImportRun, CancellingDuringASummaryEmptiesTheQueue) {
  hang_summaries_ = true;
  queue({text_file("long.txt", words(60)), text_file("next.txt", "Later.")});
  // The summary stage comes after both files; a file queued behind it goes with the queue.
  start_import_runner(importer());
  // Once a summary has been asked for, both files are through and the run hangs in summarize, so
  // the third file is certain to be queued behind it.
  ASSERT_TRUE(wait_until([&] { return !summarized().empty(); }));
  queue({text_file("third.txt", "Third.")});
  cancel_import(importer());
  wait_for_run_end();
  const ImportStatus s = importer().status();
  EXPECT_TRUE(s.cancelled);
  EXPECT_FALSE(s.running);
  // The sum covers the third file as well, which the run had not reached.
  auto counts = store::import_queue_counts(*history_);
  EXPECT_EQ(counts->files + counts->summaries, 0u);
}

TEST_F(ImportRun, FilesAddedAsARunEndsAreTakenByAnotherRun) {
  queue({text_file("a.txt", "One.")});
  start_import_runner(importer());
  // A second start while the run exists starts nothing; the new row is still imported.
  queue({text_file("b.txt", "Two.")});
  start_import_runner(importer());
  // Both conditions are needed: the rows may be taken while a run is still at work, and between
  // two runs there may be no runner while a row still waits.
  ASSERT_TRUE(wait_until([&] {
    auto c = store::import_queue_counts(*history_);
    return c && c->files == 0 && !importer().runner();
  }));
  // The two texts differ on purpose; equal content would be skipped as already imported.
  EXPECT_EQ(notes_in_store().size(), 2u);
}

// Recordings.

TEST_F(ImportRun, ARecordingIsDecodedStoredAndSent) {
  const fs::path mp3 = make_tone(files_ / "Weekly sync.mp3", 3);
  queue({mp3});
  const ImportStatus s = run_queue();
  ASSERT_EQ(s.results.size(), 1u) << json::write(s);
  EXPECT_EQ(s.results[0].result, ImportOutcome::imported) << s.results[0].message;
  const Note n = note(*s.results[0].note_id);
  EXPECT_EQ(n.title, "Weekly sync");
  EXPECT_EQ(n.state, NoteState::done);
  // MP3 encoding can pad the sound a little, so the length is compared with a tolerance.
  EXPECT_NEAR(n.seconds, 3.0, 0.1);
  ASSERT_TRUE(n.audio_path);
  // The note points to a WAV copy in the notes folder, not to the MP3 that was queued.
  EXPECT_EQ(fs::path(*n.audio_path).parent_path(), notes_);
  EXPECT_EQ(fs::path(*n.audio_path).extension(), ".wav");
  EXPECT_TRUE(fs::exists(*n.audio_path));
  // The recovery was started once, for this note.
  EXPECT_EQ(recovered_, std::vector<std::int64_t>{n.id});
  for (const auto& e : fs::directory_iterator(notes_))
    EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
  EXPECT_EQ(store::import_queue_counts(*history_)->files, 0u);
}

// Called by the store right after the imported note's row is written, before the decoded
// file is moved into place: another writer takes the chosen name, and the decoded file is lost.
void take_the_name(sqlite3_context* context, int, sqlite3_value**) {
  // The pointer is the address of notes_ handed over at registration. It stays valid because
  // notes_ is declared before history_ and so outlives the connection.
  const auto& folder = *static_cast<const fs::path*>(sqlite3_user_data(context));
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string part = e.path().string();
    // Passes over other files, including the one written below should the iteration come across
    // it.
    if (!part.ends_with(".wav.part")) continue;
    fs::remove(part);
    // Dropping the five characters of ".part" gives the final name: "X.wav.part" becomes "X.wav".
    // With that name taken and the source removed, the move can't succeed.
    write_file(part.substr(0, part.size() - 5), "someone else's");
  }
}

TEST_F(ImportRun, AFailedMoveRemovesOnlyWhatTheImportMade) {
  auto armed = history_->run([this](store::Connection& c) -> Status {
    // The function and the TEMP trigger belong to this connection alone and aren't saved in the
    // database file, so the trick works only because the import inserts through the same
    // connection.
    if (sqlite3_create_function(c.get(), "take_the_name", 0, SQLITE_UTF8, &notes_, take_the_name,
                                nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(c.get(),
                     "CREATE TEMP TRIGGER take_the_name AFTER INSERT ON main.notes "
                     "BEGIN SELECT take_the_name(); END;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      return err(store::db_error(c.get()));
    return {};
  });
  ASSERT_TRUE(armed) << armed.error();
  queue({make_tone(files_ / "Weekly sync.mp3", 2)});
  const ImportStatus s = run_queue();
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].result, ImportOutcome::failed);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // cause after it open.
  EXPECT_EQ(s.results[0].message.rfind("Couldn't save the copy of \"Weekly sync.mp3\" in Vesko "
                                       "Notes: ",
                                       0),
            0u)
      << s.results[0].message;
  // The message may name the file but must not show a path.
  EXPECT_EQ(s.results[0].message.find('/'), std::string::npos)
      << "a path: " << s.results[0].message;
  // The row was already inserted when the move failed, so the import has to take it back.
  EXPECT_TRUE(notes_in_store().empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(notes_)) {
    auto text = read_file(e.path());
    left.push_back(text ? *text : text.error());
  }
  // The other writer's file has the very name the import had chosen. Clean-up by name alone would
  // delete it, so it has to survive with its content.
  EXPECT_EQ(left, std::vector<std::string>{"someone else's"});
}

TEST_F(ImportRun, ALongRecordingKeepsItsFirstPartAndSaysSo) {
  // Set before the first call to importer(), which hands the limits over.
  limits_.longest_recording_secs = 2;
  recovery_ = RecoveryScript::fail;
  recovery_sentence_ = "The service lost it.";
  queue({make_tone(files_ / "talk.mp3", 3)});
  const ImportStatus s = run_queue();
  ASSERT_EQ(s.results.size(), 1u);
  // The result tells why sending failed and that the recording was kept, while the cut is told on
  // the note itself.
  EXPECT_EQ(s.results[0].message,
            "The service lost it. It's saved as Not processed; open it and press Recover to "
            "try again.");
  const Note n = notes_in_store().at(0);
  EXPECT_DOUBLE_EQ(n.seconds, 2.0);
  EXPECT_EQ(n.state, NoteState::unprocessed);
  // The tone lasts 3 seconds and the limit is 2, so the note keeps the notice about the cut rather
  // than the service's sentence.
  EXPECT_EQ(n.error, cut_recording_notice(3.0, 2.0));
  EXPECT_GT(fs::file_size(files_ / "talk.mp3"), 0u);
}

TEST_F(ImportRun, SigningOutWhileSendingPausesTheRun) {
  recovery_ = RecoveryScript::fail;
  // signed_in_ stays true throughout, so it is this sentence from the failed recovery that pauses
  // the run; another sentence, as in the test above, is just a failed file.
  recovery_sentence_ = std::string(kSignedOutText);
  queue({make_tone(files_ / "a.mp3", 2), text_file("b.txt", "Next.")});
  const ImportStatus s = run_queue();
  EXPECT_EQ(s.paused, std::string(kSignedOutText));
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].message, std::string(kSignedOutText) + " It's saved as Not processed.");
  EXPECT_EQ(notes_in_store().at(0).state, NoteState::unprocessed);
  // The recording's row is finished although sending failed, because its note holds the audio.
  // Only b.txt still waits.
  EXPECT_EQ(store::import_queue_counts(*history_)->files, 1u);
  EXPECT_FALSE(*store::read_import_pause(*history_));
}

TEST_F(ImportRun, CancellingWhileSendingLeavesNothingBehind) {
  recovery_ = RecoveryScript::hold;
  queue({make_tone(files_ / "a.mp3", 2)});
  start_import_runner(importer());
  // start_recovery sets held_ under the same lock. Cancelling earlier would test a run that isn't
  // sending yet.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mu_);
    return held_ != nullptr;
  }));
  cancel_import(importer());
  wait_for_run_end();
  const ImportStatus s = importer().status();
  EXPECT_TRUE(s.cancelled);
  EXPECT_TRUE(s.results.empty());
  EXPECT_TRUE(notes_in_store().empty());
  // Both the note's row and its audio file are gone, and the cancelled file adds no result.
  EXPECT_TRUE(fs::is_empty(notes_));
}

TEST_F(ImportRun, ARecoveryStoppedByOthersSkipsTheFileAndTheRunGoesOn) {
  // Here the recovery is stopped from outside while the import itself isn't cancelled, so only
  // this file is skipped and the text after it is still imported.
  struct Case {
    bool delete_note;
    const char* message;
  };
  const Case cases[] = {{true, "Deleted while it was being imported."},
                        {false, "Stopped. It's saved as Not processed."}};
  int n = 0;
  for (const Case& c : cases) {
    recovery_ = RecoveryScript::hold;
    {
      std::lock_guard lock(mu_);
      // Without this the second round's wait would be satisfied at once by the first round's
      // finished recovery.
      held_.reset();
    }
    ++n;
    const std::string mp3 = fmt::format("a{}.mp3", n);
    // Lengths and word counts differ between rounds, 3 and 4 seconds, "w0" and "w0 w1", because
    // equal content would be skipped as already imported.
    queue({make_tone(files_ / mp3, 2 + n), text_file(fmt::format("after{}.txt", n), words(n))});
    importer().add_queued_files(2);
    start_import_runner(importer());
    std::shared_ptr<RecoveryDone> held;
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(mu_);
      held = held_;
      return held != nullptr;
    }));
    const std::int64_t id = recovered_.back();
    if (c.delete_note) {
      // The row goes before the recovery ends, so the importer finds no note when it goes on.
      ASSERT_TRUE(store::delete_note_rows(*history_, {id}));
    }
    held->finish(RecoveryEnd{RecoveryEnd::Kind::stopped, {}});
    wait_for_run_end();
    const ImportStatus s = importer().status();
    ASSERT_EQ(s.results.size(), 2u) << json::write(s);
    EXPECT_EQ(s.results[0].result, ImportOutcome::skipped);
    EXPECT_EQ(s.results[0].message, c.message);
    EXPECT_EQ(s.results[1].result, ImportOutcome::imported);
    const auto kept = notes_in_store();
    // Notes from the first round are still in the store in the second, so they are counted by the
    // file they came from.
    EXPECT_EQ(
        std::count_if(kept.begin(), kept.end(), [&](const Note& k) { return k.imported == mp3; }),
        c.delete_note ? 0 : 1);
  }
}

TEST_F(ImportRun, ARecoveryThatCantStartLeavesTheRecordingNotProcessed) {
  // start_recovery then returns nullptr, which must be handled apart from a recovery that starts
  // and fails.
  recovery_ = RecoveryScript::none;
  queue({make_tone(files_ / "a.mp3", 2)});
  const ImportStatus s = run_queue();
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].result, ImportOutcome::failed);
  EXPECT_TRUE(s.results[0].message.starts_with(std::string(kCouldNotStartSendingText)))
      << s.results[0].message;
  // The decoded recording isn't lost: its note stays, so it can be sent later.
  EXPECT_EQ(notes_in_store().at(0).state, NoteState::unprocessed);
}

TEST_F(ImportRun, AUsedUpAllowancePausesUntilTheNextDayAndAStartAfterThatGoesOn) {
  // The pause ends at a local time of day, so the zone has to be fixed.
  use_berlin_time();
  // 3,600 - 3,599.5 leaves half a second, too little for the 2-second tone queued below.
  account_ =
      *json::parse<json::Value>(R"({"notes_quota":{"daily_seconds":3600,"used_seconds":3599.5}})");
  now_ms_ = winter_ms(2025, 1, 10, 15, 0);
  queue({make_tone(files_ / "a.mp3", 2)});
  const ImportStatus s = run_queue();
  EXPECT_EQ(s.paused, std::string(kAllowanceText));
  // The allowance is checked before anything is sent, and no note is left in the store for the
  // file that waits.
  EXPECT_TRUE(recovered_.empty());
  EXPECT_TRUE(notes_in_store().empty());
  auto pause = *store::read_import_pause(*history_);
  ASSERT_TRUE(pause);
  // Reached at 15:00 on 10 January, the limit pauses the queue until 00:05 on the next local day.
  EXPECT_EQ(pause->until_ms, winter_ms(2025, 1, 11, 0, 5));

  // A restart before the pause ends leaves the queue waiting; one after it goes on.
  importer_.reset();
  account_.reset();
  now_ms_ = winter_ms(2025, 1, 11, 0, 4);
  const TaskHandle early = spawn(resume_import_queue(importer()));
  // The runner can be checked only once the coroutine is through; before that, its absence would
  // prove nothing.
  ASSERT_TRUE(wait_until([&] { return early.done(); }));
  EXPECT_FALSE(importer().runner());
  EXPECT_EQ(store::import_queue_counts(*history_)->files, 1u);

  now_ms_ = winter_ms(2025, 1, 11, 0, 6);
  spawn(resume_import_queue(importer()));
  // The spawned coroutine may not have started a run yet, so wait_for_run_end alone could return
  // at once. The emptied queue shows that the run has taken the file.
  ASSERT_TRUE(wait_until([&] { return store::import_queue_counts(*history_)->files == 0; }));
  wait_for_run_end();
  EXPECT_EQ(importer().status().results.at(0).result, ImportOutcome::imported);
  // The pause has been removed from the store, so it can't hold up a later start.
  EXPECT_FALSE(*store::read_import_pause(*history_));
}

TEST_F(ImportRun, StartUpRemovesLeftOverPartFilesEvenWhenSignedOut) {
  signed_in_ = false;
  // A .part file is a decoded copy that wasn't finished; the file beside it without that ending is
  // complete and must stay.
  write_file(notes_ / "2025-01-01 10.00 Talk.wav.part", "half");
  write_file(notes_ / "2025-01-01 10.00 Talk.wav", "whole");
  queue({text_file("a.txt", "Waiting.")});
  std::atomic<bool> ended = false;
  // The lambda's captures live in run itself, not in the coroutine, so run and ended have to last
  // until the coroutine is through; the wait below sees to that.
  auto run = [&]() -> Task<void> {
    co_await resume_import_queue(importer());
    ended = true;
  };
  spawn(run());
  ASSERT_TRUE(wait_until([&] { return ended.load(); }));
  EXPECT_FALSE(fs::exists(notes_ / "2025-01-01 10.00 Talk.wav.part"));
  EXPECT_TRUE(fs::exists(notes_ / "2025-01-01 10.00 Talk.wav"));
  // The clean-up doesn't depend on being signed in, but importing does, so no run has started.
  EXPECT_FALSE(importer().runner());
}

}  // namespace
}  // namespace vesko::import::testing

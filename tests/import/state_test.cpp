// The import's progress record through its status operations, the import_state view of a
// queue left waiting, cancel and dismiss without a run, the account reply's allowance test and
// the end of an allowance pause.
#include <gtest/gtest.h>

#include <functional>

#include "import/sending.h"
#include "import_fixture.h"
#include "support/fixtures.h"

namespace vesko::import::testing {
namespace {

class ImportState : public ImportBench {
 protected:
  // The payloads of every import-progress emitted since the last look.
  std::vector<std::string> progress() {
    // Taking empties the emitter, so events with other names are dropped here too. A bare
    // progress() call is how the tests below throw away what their setup emitted.
    std::vector<std::string> out;
    for (auto& e : emitter_.take())
      if (e.name == "import-progress") out.push_back(e.payload);
    return out;
  }
};

TEST_F(ImportState, StatusOperationsChangeTheRecordAndEmitItWhole) {
  // The steps run in order on one importer and each expected record builds on the steps before it,
  // so adding or moving one changes the records after it.
  struct Step {
    const char* what;
    std::function<void(Importer&)> op;
    const char* json;  // the whole record afterwards
  };
  // The counts to follow: total is 2, stays 2 when mark_run_started(5, 1) comes, and becomes 3
  // with one more file. Imported and skipped files both raise done, to 1 and then 2, while a
  // failed summary adds a result but leaves done at 2 and the current item in place. Once a run
  // has ended, four new files give a total of 4, not 7, and the old results and the pause text are
  // gone.
  const std::vector<Step> steps = {
      {"files queued", [](Importer& i) { i.add_queued_files(2); },
       R"({"running":false,"paused":null,"total":2,"done":0,"current":null,"summaries_left":0,"results":[],"cancelled":false})"},
      {"run started keeps the total", [](Importer& i) { i.mark_run_started(5, 1); },
       R"({"running":true,"paused":null,"total":2,"done":0,"current":null,"summaries_left":1,"results":[],"cancelled":false})"},
      {"files queued while running add up", [](Importer& i) { i.add_queued_files(1); },
       R"({"running":true,"paused":null,"total":3,"done":0,"current":null,"summaries_left":1,"results":[],"cancelled":false})"},
      {"reading", [](Importer& i) { i.show_reading_item("a.mp3"); },
       R"({"running":true,"paused":null,"total":3,"done":0,"current":{"name":"a.mp3","stage":"reading","done_secs":0.0,"total_secs":0.0,"note_id":null},"summaries_left":1,"results":[],"cancelled":false})"},
      {"decoding", [](Importer& i) { i.show_decoding_item("a.mp3", 90.5); },
       R"({"running":true,"paused":null,"total":3,"done":0,"current":{"name":"a.mp3","stage":"decoding","done_secs":0.0,"total_secs":90.5,"note_id":null},"summaries_left":1,"results":[],"cancelled":false})"},
      {"decoding progress", [](Importer& i) { i.set_decoding_progress(12.5); },
       R"({"running":true,"paused":null,"total":3,"done":0,"current":{"name":"a.mp3","stage":"decoding","done_secs":12.5,"total_secs":90.5,"note_id":null},"summaries_left":1,"results":[],"cancelled":false})"},
      {"sending", [](Importer& i) { i.show_sending_item("a.mp3", 90.5, 7); },
       R"({"running":true,"paused":null,"total":3,"done":0,"current":{"name":"a.mp3","stage":"sending","done_secs":0.0,"total_secs":90.5,"note_id":7},"summaries_left":1,"results":[],"cancelled":false})"},
      {"imported", [](Importer& i) { i.record_file_result("a.mp3", Imported{7}); },
       R"({"running":true,"paused":null,"total":3,"done":1,"current":null,"summaries_left":1,"results":[{"name":"a.mp3","result":"imported","message":"","note_id":7}],"cancelled":false})"},
      {"skipped has no note",
       [](Importer& i) { i.record_file_result("b.txt", Skipped{"Already."}); },
       R"({"running":true,"paused":null,"total":3,"done":2,"current":null,"summaries_left":1,"results":[{"name":"a.mp3","result":"imported","message":"","note_id":7},{"name":"b.txt","result":"skipped","message":"Already.","note_id":null}],"cancelled":false})"},
      {"summary stage", [](Importer& i) { i.show_summary_item("Kickoff", 7); },
       R"({"running":true,"paused":null,"total":3,"done":2,"current":{"name":"Kickoff","stage":"summary","done_secs":0.0,"total_secs":0.0,"note_id":7},"summaries_left":1,"results":[{"name":"a.mp3","result":"imported","message":"","note_id":7},{"name":"b.txt","result":"skipped","message":"Already.","note_id":null}],"cancelled":false})"},
      {"summary failure", [](Importer& i) { i.record_summary_failure("Kickoff", 7, "Refused."); }, R"({"running":true,"paused":null,"total":3,"done":2,"current":{"name":"Kickoff","stage":"summary","done_secs":0.0,"total_secs":0.0,"note_id":7},"summaries_left":1,"results":[{"name":"a.mp3","result":"imported","message":"","note_id":7},{"name":"b.txt","result":"skipped","message":"Already.","note_id":null},{"name":"Kickoff","result":"failed","message":"No summary: Refused. You can write one from the note.","note_id":7}],"cancelled":false})"},
      {"paused end", [](Importer& i) { i.mark_run_ended(0, Paused{"Signed out."}); },
       R"({"running":false,"paused":"Signed out.","total":3,"done":2,"current":null,"summaries_left":0,"results":[{"name":"a.mp3","result":"imported","message":"","note_id":7},{"name":"b.txt","result":"skipped","message":"Already.","note_id":null},{"name":"Kickoff","result":"failed","message":"No summary: Refused. You can write one from the note.","note_id":7}],"cancelled":false})"},
      {"files after a run start afresh", [](Importer& i) { i.add_queued_files(4); },
       R"({"running":false,"paused":null,"total":4,"done":0,"current":null,"summaries_left":0,"results":[],"cancelled":false})"},
      {"cancelled end", [](Importer& i) { i.mark_run_ended(2, Cancelled{}); },
       R"({"running":false,"paused":null,"total":4,"done":0,"current":null,"summaries_left":2,"results":[],"cancelled":true})"},
  };
  for (const Step& step : steps) {
    step.op(importer());
    // Exactly one event per operation, compared as text, so the order of the fields and the form
    // of the numbers (0.0, not 0) count as well.
    EXPECT_EQ(progress(), std::vector<std::string>{step.json}) << step.what;
    // The stored record must match what was emitted, or a page that asks for the status would see
    // something else than one that listens.
    EXPECT_EQ(json::write(importer().status()), step.json) << step.what;
  }
}

TEST_F(ImportState, OutcomesThatAreNoResultChangeNothing) {
  // record_file_result also accepts outcomes that end the queue rather than the file. Those are
  // passed over without an event, so a file stopped midway is not listed as if it were finished.
  importer().record_file_result("a", Stop{"x"});
  importer().record_file_result("a", Cancelled{});
  EXPECT_TRUE(progress().empty());
  // With no item shown the progress still reaches the pages.
  importer().set_decoding_progress(3);
  EXPECT_EQ(progress().size(), 1u);
  // The 3 seconds have no item to belong to, and none is made up for them.
  EXPECT_FALSE(importer().status().current);
}

TEST_F(ImportState, ImportStateShowsAWaitingQueueAsPaused) {
  // Files are waiting, but there is no run and no stored pause. The view then fills in the
  // signed-out text by itself.
  queue({"/a.mp3", "/b.mp3"});
  ImportStatus shown = import_status(importer());
  EXPECT_EQ(shown.paused, std::string(kSignedOutText));
  // The pause exists in the returned copy alone: the importer's own record stays as it was and no
  // event goes out, so asking for the state has no side effect on the pages.
  EXPECT_FALSE(importer().status().paused);
  EXPECT_TRUE(progress().empty());

  // A pause text in the store wins over the one the view would fill in.
  ASSERT_TRUE(store::set_import_pause(*history_, std::string(kAllowanceText), 1));
  EXPECT_EQ(import_status(importer()).paused, std::string(kAllowanceText));

  // With an empty queue the view shows no pause.
  ASSERT_TRUE(store::clear_import_queue(*history_));
  EXPECT_FALSE(import_status(importer()).paused);
}

TEST_F(ImportState, CancelWithoutARunEmptiesTheQueueAndTheRecord) {
  // Sets up each thing cancel has to clear, namely a queued file, a stored pause and a count in
  // the record, and also a list of long files that it has to leave alone. The last call drops the
  // events this caused, so that the check below sees those of cancel alone.
  queue({"/a.mp3"});
  ASSERT_TRUE(store::set_import_pause(*history_, "why", 5));
  importer().add_queued_files(1);
  importer().replace_long_files({ImportFile{"/long.mp3", "long.mp3", 20'000}});
  progress();

  cancel_import(importer());
  auto counts = store::import_queue_counts(*history_);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->files, 0u);
  EXPECT_FALSE(*store::read_import_pause(*history_));
  // One event carries the whole reset, and the record equals a newly made ImportStatus.
  EXPECT_EQ(progress(), std::vector<std::string>{json::write(ImportStatus{})});
  EXPECT_EQ(importer().long_files().size(), 1u);
}

TEST_F(ImportState, WhileARunExistsCancelOnlyStopsItAndDismissDoesNothing) {
  // set_runner hands out a stop token when no runner is set and nothing when there is one, which
  // keeps a second run from starting beside the first. No real run is behind this token, so
  // nothing reacts to the stop request and its effect can be looked at alone.
  std::optional<StopToken> stop = importer().set_runner();
  ASSERT_TRUE(stop);
  EXPECT_FALSE(importer().set_runner());
  queue({"/a.mp3"});
  importer().add_queued_files(1);
  progress();

  // Dismissing during a run would wipe the counts that the run is still adding to, so the total of
  // 1 has to survive.
  dismiss_import_results(importer());
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(importer().status().total, 1u);

  // With a runner set, cancel goes no further than the stop request: the file is still queued and
  // no event is sent. Compare the test above, where cancel without a run empties the queue itself.
  cancel_import(importer());
  EXPECT_TRUE(stop->stop_requested());
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(store::import_queue_counts(*history_)->files, 1u);
  // Giving the token back ends the run as far as the importer knows, and the same dismiss call now
  // resets the record.
  importer().clear_runner(*stop);

  dismiss_import_results(importer());
  EXPECT_EQ(importer().status().total, 0u);
}

TEST(QueueEndText, NamesTheEndForTheLog) {
  EXPECT_EQ(queue_end_text(Finished{}), "Finished");
  EXPECT_EQ(queue_end_text(Cancelled{}), "Cancelled");
  // The reason is put in quotes with its own quotes escaped. The expected text is a raw string, so
  // its backslashes really are in the output, while those in the argument are just C++ escapes.
  EXPECT_EQ(queue_end_text(Paused{"Say \"no\"."}), R"(Paused("Say \"no\"."))");
}

TEST(AllowanceUsedUp, ReadsTheNotesQuota) {
  struct Case {
    const char* reply;
    bool used_up;
  };
  // Less than one second left counts as used up: 3600 - 3599.5 = 0.5 is, 3600 - 3599 = 1 is not. A
  // negative allowance is used up at zero use. Where a number is missing, is a string or stands
  // outside notes_quota, the answer is false, so a reply that can't be read does not hold the
  // import back.
  const Case cases[] = {
      {R"({"notes_quota":{"daily_seconds":3600,"used_seconds":3599.5}})", true},
      {R"({"notes_quota":{"daily_seconds":3600,"used_seconds":3599}})", false},
      {R"({"notes_quota":{"daily_seconds":3600.0,"used_seconds":4000}})", true},
      {R"({"notes_quota":{"daily_seconds":-5,"used_seconds":0}})", true},
      {R"({"notes_quota":{"daily_seconds":3600}})", false},
      {R"({"notes_quota":{"daily_seconds":"3600","used_seconds":3600}})", false},
      {R"({"notes_quota":null})", false},
      {R"({"used_seconds":3600,"daily_seconds":3600})", false},
  };
  for (const Case& c : cases) {
    auto reply = json::parse<json::Value>(c.reply);
    ASSERT_TRUE(reply) << c.reply;
    EXPECT_EQ(allowance_used_up(*reply), c.used_up) << c.reply;
  }
}

TEST(AllowancePauseUntil, FiveMinutesPastTheNextMidnight) {
  // The next midnight is that of the local time zone, so the zone has to be fixed before any case
  // is worked out.
  use_berlin_time();
  struct Case {
    const char* what;
    std::int64_t now;
    std::int64_t until;
  };
  // At 23:59 the pause lasts six minutes, but at 00:01 it runs to 00:05 of the following day, not
  // to the 00:05 four minutes away. In Berlin the clocks change in the small hours, after 00:05,
  // so the end still has the offset of the evening before: winter time in March, summer time in
  // October.
  const Case cases[] = {
      {"new year's eve", winter_ms(2024, 12, 31, 23, 59), winter_ms(2025, 1, 1, 0, 5)},
      {"just after midnight", winter_ms(2024, 1, 10, 0, 1), winter_ms(2024, 1, 11, 0, 5)},
      {"the day the clocks go forward", winter_ms(2024, 3, 30, 18, 0),
       winter_ms(2024, 3, 31, 0, 5)},
      {"the day the clocks go back", summer_ms(2024, 10, 26, 18, 0), summer_ms(2024, 10, 27, 0, 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(allowance_pause_until(c.now), c.until) << c.what;
}

TEST(AllowancePauseUntil, AWallClockTimeThatDoesNotExistGivesADay) {
  // Where the clocks jump forward at midnight, 00:05 of that day never happens.
  ::setenv("TZ", "America/Santiago", 1);
  ::tzset();
  // 2024-09-08 00:00 local became 01:00 (UTC-4 to UTC-3).
  const std::int64_t now = utc_ms(2024, 9, 7, 16, 0);  // 12:00 the day before
  // The fallback is 24 hours in milliseconds, counted from now and not from midnight. Here it ends
  // at 16:00 UTC on the 8th, which is 13:00 on the local clock because of the lost hour.
  EXPECT_EQ(allowance_pause_until(now), now + 86'400'000);
  // TZ belongs to the whole process, so it is set back for tests that run later. The check above
  // is an EXPECT, so this line is reached even when it fails.
  use_berlin_time();
}

}  // namespace
}  // namespace vesko::import::testing

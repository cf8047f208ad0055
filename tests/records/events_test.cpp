/*
 * Writes sample payloads of the application's events to JSON, compares them with fixed text, and
 * checks which windows an event is routed to. Records come out in one of two shapes, and the first
 * two tests take one each: whole records with null for what is unset, and plain objects that leave
 * unset keys out and sort the rest. Key order is part of the comparison, since the texts are
 * matched as strings. The last test walks the route table and then looks up single names.
 */
#include "records/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vesko {
namespace {

// Covers payloads that keep their keys in record order and write a key even when it has no value.
// An unset optional becomes null and an empty list becomes [], so chunks and segments look
// different in a fresh recording. The other payloads here are bare values: a string, a number or
// null.
TEST(Events, PayloadsAreWrittenWhole) {
  // Sets only what the first row needs. The remaining fields keep their defaults, and the expected
  // text spells those defaults out.
  NotesState recording;
  recording.phase = RecordingPhase::recording;
  recording.title = "Weekly";
  recording.started_ms = 1700000000000;
  // A whole number in a floating-point field is written with its fraction, so 30 becomes 30.0.
  // started_ms is an integer and stays without one.
  recording.seconds = 30;
  recording.max_seconds = 7200;

  // Starts as a copy, so title, start time and lengths carry over. Changing them in the recording
  // above changes the expected text of both rows.
  NotesState done = recording;
  done.phase = RecordingPhase::done;
  done.chunks = {{1, 0, "Hi."}};
  done.waiting = 2;
  // Filled in the order at, secs: a stretch at 12.5 that lasts 3, written as 3.0.
  done.skipped = {{12.5, 3}};
  // The list sits inside an optional, so it must be assigned as a whole vector. Left alone, it
  // would be written as null and not as [].
  done.segments = std::vector<Segment>{{"Ann", 0, 1, "Hi."}};
  // emplace creates the summary and hands back a reference to it, so only the title is set. The
  // other parts come out as "" and [].
  done.summary.emplace().title = "T";
  done.note_id = 4;
  done.keep_audio = true;
  done.bookmarks = {{1, 2, "b"}};

  // Filled by position: running, paused, total, done, current, summaries left, results, cancelled.
  // A field added in the middle would shift the values behind it, and neighbouring numbers such as
  // 3 and 1 could swap without a compile error.
  ImportStatus importing{true,
                         std::nullopt,
                         3,
                         1,
                         ImportItem{"call.mp3", ImportStage::decoding, 5, 0, std::nullopt},
                         1,
                         {{"a.txt", ImportOutcome::skipped, "Already imported.", 9}},
                         false};

  // notes, error and hint stay unset on purpose of the row's text, which expects null for them
  // next to the filled keys.
  UpdateState downloading;
  downloading.phase = UpdatePhase::downloading;
  downloading.version = "0.9.1";
  downloading.notes_url = "https://vesko.app/download/releases/0.9.1";
  // An integer here, written as 100 and not 100.0, unlike the seconds of a recording.
  downloading.percent = 100;
  downloading.button = "Update now";

  // Holds text that is already written, which lets payloads of unrelated types share one table.
  // The writing happens while the table is built, before the loop starts.
  struct Case {
    const char* name;
    std::string written;
    std::string_view expected;
  };
  // JSON has no way to write NaN or infinity, so such levels become null. A float is written in
  // its own short form: 0.1f gives 0.1, not the longer digits it would show as a double. Rows that
  // call json::write directly cover records written without naming an event. NoPayload and an
  // empty optional both give null, while text in an optional gives just the quoted string.
  const Case cases[] = {
      {"a recording with nothing yet", event_payload(events::notes_state, recording),
       R"({"phase":"recording","title":"Weekly","started_ms":1700000000000,"seconds":30.0,)"
       R"("max_seconds":7200.0,"chunks":[],"waiting":0,"error":null,"skipped":[],)"
       R"("write_error":null,"notice":null,"segments":null,"summary":null,)"
       R"("transcript_path":null,"note_id":null,"audio_path":null,"keep_audio":false,)"
       R"("bookmarks":[]})"},
      {"a finished session", event_payload(events::notes_state, done),
       R"({"phase":"done","title":"Weekly","started_ms":1700000000000,"seconds":30.0,)"
       R"("max_seconds":7200.0,"chunks":[{"seq":1,"offset":0.0,"text":"Hi."}],"waiting":2,)"
       R"("error":null,"skipped":[{"at":12.5,"secs":3.0}],"write_error":null,"notice":null,)"
       R"("segments":[{"speaker":"Ann","start":0.0,"end":1.0,"text":"Hi."}],)"
       R"("summary":{"title":"T","summary":"","key_points":[],"action_items":[],)"
       R"("suggested_tags":[]},"transcript_path":null,"note_id":4,"audio_path":null,)"
       R"("keep_audio":true,"bookmarks":[{"id":1,"at":2.0,"label":"b"}]})"},
      {"levels", event_payload(events::notes_level, NotesLevels{0.25f, 0.1f}),
       R"({"mic":0.25,"computer":0.1})"},
      {"the clock", event_payload(events::notes_clock, NotesClock{61.1, 0.5f, 0.25f}),
       R"({"seconds":61.1,"mic":0.5,"computer":0.25})"},
      {"a chunk", event_payload(events::notes_chunk, NotesChunk{3, 75.3, "Then the plan."}),
       R"({"seq":3,"offset":75.3,"text":"Then the plan."})"},
      {"a level that is not finite", event_payload(events::notes_level, NotesLevels{NAN, INFINITY}),
       R"({"mic":null,"computer":null})"},
      {"import under way", event_payload(events::import_progress, importing),
       R"({"running":true,"paused":null,"total":3,"done":1,"current":{"name":"call.mp3",)"
       R"("stage":"decoding","done_secs":5.0,"total_secs":0.0,"note_id":null},)"
       R"("summaries_left":1,"results":[{"name":"a.txt","result":"skipped",)"
       R"("message":"Already imported.","note_id":9}],"cancelled":false})"},
      {"idle import", event_payload(events::import_progress, ImportStatus{}),
       R"({"running":false,"paused":null,"total":0,"done":0,"current":null,"summaries_left":0,)"
       R"("results":[],"cancelled":false})"},
      {"files added",
       event_payload(
           events::import_added,
           ImportQueue{1, {{"/m/long.wav", "long.wav", 15000}}, {{"x", "This isn't a file."}}}),
       R"({"queued":1,"long":[{"path":"/m/long.wav","name":"long.wav","seconds":15000.0}],)"
       R"("skipped":[{"name":"x","why":"This isn't a file."}]})"},
      {"recovery",
       event_payload(events::recover_progress,
                     RecoverProgress{7, NoteStage::sending, 60, 120.5, "busy", true}),
       R"({"note_id":7,"stage":"sending","done_secs":60.0,"total_secs":120.5,"waiting":"busy",)"
       R"("paused":true})"},
      {"pending recoveries", json::write(RecoverIds{{3, 7}, {}}), R"({"ids":[3,7],"running":[]})"},
      {"summary batch",
       event_payload(events::summary_batch,
                     SummaryBatchProgress{false, 5, 3, 1, 1, true, std::nullopt}),
       R"({"running":false,"total":5,"written":3,"failed":1,"skipped":1,"stopped":true,)"
       R"("message":null})"},
      {"summary batch state", json::write(SummaryBatchState{2, false, 0, 0, 0, 0, false, "x"}),
       R"({"todo":2,"running":false,"total":0,"written":0,"failed":0,"skipped":0,)"
       R"("stopped":false,"message":"x"})"},
      {"update without progress", event_payload(events::update_changed, UpdateState{}),
       R"({"phase":"none","version":null,"notes":null,"notes_url":"","percent":null,)"
       R"("error":null,"hint":null,"snoozed":false,"restart_requested":false,"button":null})"},
      {"update fully downloaded", event_payload(events::update_changed, downloading),
       R"({"phase":"downloading","version":"0.9.1","notes":null,)"
       R"("notes_url":"https://vesko.app/download/releases/0.9.1","percent":100,"error":null,)"
       R"("hint":null,"snoozed":false,"restart_requested":false,"button":"Update now"})"},
      {"nothing new", json::write(std::optional<WhatsNew>()), "null"},
      {"what's new", json::write(std::optional<WhatsNew>(WhatsNew{"0.9.0", "Faster.", "u"})),
       R"({"version":"0.9.0","summary":"Faster.","notes_url":"u"})"},
      {"status is a bare string", event_payload(events::status, DictationStatus::transcribing),
       R"("transcribing")"},
      {"error cleared", event_payload(events::error, std::optional<std::string>()), "null"},
      {"pill error", event_payload(events::pill_error, std::optional<std::string>("No mic.")),
       R"("No mic.")"},
      {"nothing to carry", event_payload(events::signed_out, NoPayload{}), "null"},
      {"recovery ended", event_payload(events::recover_ended, std::int64_t{42}), "42"},
      {"import refused", event_payload(events::import_refused, std::string("Sign in to import.")),
       R"("Sign in to import.")"},
      {"look of the pages",
       event_payload(events::appearance_changed, AppearanceView{Theme::pop, Appearance::light}),
       R"({"theme":"pop","appearance":"light"})"},
      {"ask stage", event_payload(events::ask_stage, AskStage{1, 2, 3}),
       R"({"req":1,"searched":2,"passages":3})"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into the failure message, as the comparison below is the same line for
    // the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

// Covers payloads written as plain objects. Their keys are sorted by byte, as in committed, note,
// state, tentative, and a field without a value is left out entirely instead of being sent as
// null.
TEST(Events, PlainObjectsHoldTheirKeysInByteOrder) {
  struct Case {
    const char* name;
    std::string written;
    std::string_view expected;
  };
  // The note of an overlay update has three states because it is an optional within an optional.
  // An empty outer one drops the key, an empty inner one writes "note":null, and a string writes
  // the string. Passing std::nullopt gives the first and std::optional<std::string>() the second,
  // so the two are not interchangeable. An empty string still counts as a value: the tentative
  // text "" is written.
  const Case cases[] = {
      {"captions start",
       event_payload(events::overlay, OverlayUpdate{"", std::nullopt, OverlayState::recording, ""}),
       R"({"committed":"","state":"recording","tentative":""})"},
      {"partial caption",
       event_payload(events::overlay, OverlayUpdate{"Hello", std::nullopt, std::nullopt, "wor"}),
       R"({"committed":"Hello","tentative":"wor"})"},
      {"transcribing",
       event_payload(events::overlay, OverlayUpdate{std::nullopt, std::nullopt,
                                                    OverlayState::transcribing, std::nullopt}),
       R"({"state":"transcribing"})"},
      {"pasted, with the note line sent as null",
       event_payload(events::overlay, OverlayUpdate{"Hello world.", std::optional<std::string>(),
                                                    OverlayState::done, ""}),
       R"({"committed":"Hello world.","note":null,"state":"done","tentative":""})"},
      {"copied only",
       event_payload(events::overlay, OverlayUpdate{"Hi.", std::optional<std::string>("Copied."),
                                                    OverlayState::done, ""}),
       R"({"committed":"Hi.","note":"Copied.","state":"done","tentative":""})"},
      {"drag enters", event_payload(events::import_drag, ImportDrag{3, true}),
       R"({"count":3,"over":true})"},
      {"drag leaves", event_payload(events::import_drag, ImportDrag{std::nullopt, false}),
       R"({"over":false})"},
      {"note summary", event_payload(events::note_summary, NoteSummaryUpdate{4, "pending"}),
       R"({"id":4,"state":"pending"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on, so one run reports the failing rows together.
    EXPECT_EQ(c.written, c.expected);
  }
}

// Walks the whole route table, so a new event is checked without adding a row here. Its name must
// be unique and made of lower-case letters and hyphens.
TEST(Events, EveryEventHasItsWindows) {
  std::set<std::string_view> names;
  for (const auto& e : kEventRoutes) {
    SCOPED_TRACE(e.name);
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // entry shows up.
    EXPECT_TRUE(names.insert(e.name).second) << "listed twice";
    EXPECT_EQ(e.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos);
    // The running transcript and the recorded length only show in the main window.
    // So does the update of the library's layout, which only the main window waits for.
    const bool main_only =
        e.name == "notes-chunk" || e.name == "notes-clock" || e.name == "library-updating";
    // The special names are tested in turn and the rest fall through to all windows. A new event
    // meant for fewer windows must therefore be named here too, or this expectation fails.
    unsigned expected = e.name == "overlay"      ? kOverlayWindow
                        : e.name == "pill-error" ? kPillWindow
                        : main_only              ? kMainWindow
                                                 : kAllWindows;
    EXPECT_EQ(e.windows, expected);
  }
  // Looks routes up by name, the way code without the table entry at hand would.
  EXPECT_EQ(event_windows("notes-state"), kAllWindows);
  EXPECT_EQ(event_windows("overlay"), kOverlayWindow);
  // An unknown name yields 0, meaning no window. The underscore alone makes this one unknown, as
  // the event is spelled with a hyphen.
  EXPECT_EQ(event_windows("notes_state"), 0u);
}

}  // namespace
}  // namespace vesko

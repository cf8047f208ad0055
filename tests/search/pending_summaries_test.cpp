// The wait for summaries the service finishes after the session, against the stand-in, with a
// clock the test moves: each status request follows one two-second wait.
#include "notes/pending_summaries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "store/note_edits.h"
#include "store/note_states.h"
#include "support/service_fixture.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
using search::testing::seg;
using Strings = std::vector<std::string>;

// The star stands for the session id. Status requests (GET) and the removal of a session (DELETE)
// both use this path.
const std::string kStatusPath = "/v1/notes/*";

// The session itself is done and only its summary is pending. Without "summary_status" the same
// reply would mean that no summary is coming.
standin::Reply pending() {
  return standin::Reply::json(200, R"({"status":"done","summary_status":"pending"})");
}

// A finished status; its segments name the speaker "Speaker 1" when `with_segments`.
standin::Reply finished(bool with_segments) {
  std::string segments =
      with_segments ? R"("segments":[{"speaker":"Speaker 1","start":1,"end":2,"text":"Hi"}],)" : "";
  return standin::Reply::json(200, R"({"status":"done",)" + segments +
                                       R"("summary":{"title":"T","summary":"Speaker 1 agreed."}})");
}

class PendingSummariesTest : public search::testing::ServiceFixture {
 protected:
  PendingSummariesTest() : waits(make_deps()) {}

  // Replaces only the clock of the fixture's dependencies, so the two-second waits pass when a
  // test says so.
  PendingSummaryDeps make_deps() {
    auto d = pending_deps();
    d.clock = &clock;
    return d;
  }

  // A note saved while its summary was still being written by session `session`.
  std::int64_t waiting_note(std::string session = "sess-1") {
    auto id = note_with({seg("Maria", "Hi", 1, 2)});
    EXPECT_TRUE(store::set_summary_server_id(h, id, session).ok());
    return id;
  }

  // Moves the clock by one poll each time the wait sleeps, until `done` is ready.
  template <class T>
  void drive(std::future<T>& done) {
    // Counts the requests already made, since a test may drive several waits. The clock moves only
    // when the wait is asleep and the request for the previous move has arrived, so each move
    // gives one request and the totals can be checked exactly.
    std::size_t polls = service.requests("GET", kStatusPath).size();
    while (done.wait_for(1ms) != std::future_status::ready) {
      if (clock.sleepers() == 1 && service.requests("GET", kStatusPath).size() == polls) {
        clock.advance(kPendingSummaryPoll);
        ++polls;
      }
    }
  }

  // Runs one wait to its end. The session is fixed at "sess-1", so the note must come from
  // waiting_note() with its default.
  void apply(std::int64_t id, std::vector<Segment> segments = {}) {
    auto done = search::testing::start(waits.apply(id, "sess-1", std::move(segments)));
    drive(done);
    done.get();
  }

  // The session the note still waits for, read from the store; nullopt once the wait has been
  // settled.
  std::optional<std::string> server_id(std::int64_t id) {
    auto pairs = store::notes_with_pending_summary(h);
    EXPECT_TRUE(pairs.ok());
    for (const auto& [note, session] : *pairs)
      if (note == id) return session;
    return std::nullopt;
  }

  // Events are compared as text, so the order of the keys matters.
  std::string state(std::int64_t id, std::string_view s) {
    return R"({"id":)" + std::to_string(id) + R"(,"state":")" + std::string(s) + R"("})";
  }

  // Declared before `waits`, which holds a pointer to it: the clock is built first and destroyed
  // last.
  ManualClock clock;
  PendingSummaries waits;
};

TEST_F(PendingSummariesTest, TheSummaryOfTheThirdStatusIsStoredWithTheNotesSpeakerNames) {
  auto id = waiting_note();
  service.queue("GET", kStatusPath, pending());
  service.queue("GET", kStatusPath, standin::Reply::error(503, "busy", "busy"));  // transient
  // The status calls the speaker of "Hi" "Speaker 1", while the note calls her Maria, so the
  // stored summary must say "Maria agreed."
  service.queue("GET", kStatusPath, finished(true));
  apply(id);

  EXPECT_EQ(service.requests("GET", kStatusPath).size(), 3u);
  EXPECT_EQ(service.requests("GET", kStatusPath)[0].path, "/v1/notes/sess-1");
  Note note = load(id);
  ASSERT_TRUE(note.summary);
  EXPECT_EQ(note.summary->summary, "Maria agreed.");
  EXPECT_EQ(server_id(id), std::nullopt);
  EXPECT_EQ(files.taken(), (std::vector<std::int64_t>{id}));
  EXPECT_EQ(emitted("library-changed").size(), 1u);
  // One "pending" for the whole wait: neither the second request nor the 503 sends another.
  EXPECT_EQ(emitted("note-summary"), (Strings{state(id, "pending"), state(id, "done")}));
}

TEST_F(PendingSummariesTest, ASummaryStillPendingAfterFiveMinutesIsGivenUp) {
  auto id = waiting_note();
  service.on("GET", kStatusPath, pending());
  apply(id);
  // 150 requests, one after each two-second wait, make 300 seconds.
  EXPECT_EQ(service.requests("GET", kStatusPath).size(), 150u);
  // Giving up also clears the session id, so resume_all does not take this wait up again.
  EXPECT_EQ(server_id(id), std::nullopt);
  EXPECT_EQ(load(id).summary, std::nullopt);
  EXPECT_EQ(emitted("note-summary"), (Strings{state(id, "pending"), state(id, "none")}));
}

TEST_F(PendingSummariesTest, WaitsEndWithoutASummaryForTheirReasons) {
  struct Case {
    std::string name;
    standin::Reply reply;
  };
  // Unlike the 503 above, which is tried again, both replies end the wait for good.
  const std::vector<Case> cases = {
      {"refused", standin::Reply::error(404, "not_found", "no such session")},
      {"finished without one", standin::Reply::json(200, R"({"status":"done"})")},
  };
  for (const auto& c : cases) {
    service.clear_scripts();
    service.on("GET", kStatusPath, c.reply);
    auto id = waiting_note();
    apply(id);
    EXPECT_EQ(server_id(id), std::nullopt) << c.name;
    // Events pile up over the cases, so only the last one belongs to this note.
    EXPECT_EQ(emitted("note-summary").back(), state(id, "none")) << c.name;
  }

  // A wait begun while signed out ends with "none" and forgets its session, whereas resume_all
  // below leaves the session in place.
  set_token(std::nullopt);
  auto signed_out = waiting_note();
  apply(signed_out);
  EXPECT_EQ(server_id(signed_out), std::nullopt);
  EXPECT_EQ(emitted("note-summary").back(), state(signed_out, "none"));
}

TEST_F(PendingSummariesTest, ASummaryTheUserWroteMeanwhileStays) {
  auto id = waiting_note();
  auto late = finished(false);
  // Holds the reply back long enough for the user's edit to land between the request and its
  // answer.
  late.delay = 200ms;
  service.on("GET", kStatusPath, late);
  auto done = search::testing::start(waits.apply(id, "sess-1", {}));
  // Needs its own thread because drive() keeps this one busy moving the clock. It waits for the
  // request first; an edit made earlier would not test the late reply.
  std::thread user([&] {
    ASSERT_TRUE(service.wait_for("GET", kStatusPath));
    // What a summary written from elsewhere leaves: its own text, nothing pending.
    ASSERT_TRUE(store::clear_summary_server_id(h, id, "sess-1").ok());
    ASSERT_TRUE(store::update_note(h, id, [](Note& n) {
                  n.summary = store::testing::summary_of("Mine.");
                }).ok());
  });
  drive(done);
  done.get();
  user.join();
  EXPECT_EQ(load(id).summary->summary, "Mine.");
  EXPECT_EQ(emitted("note-summary").back(), state(id, "none"));
}

TEST_F(PendingSummariesTest, AtStartTheWaitsResumeOnlyForASignedInUser) {
  auto id = waiting_note("sess-7");
  set_token(std::nullopt);
  EXPECT_FALSE(waits.resume_all()) << "a wait started for nobody";
  // The session id is kept, so the same note can be resumed after signing in.
  EXPECT_EQ(server_id(id), "sess-7");

  set_token("tok-1");
  service.on("GET", kStatusPath, finished(false));
  service.on("DELETE", kStatusPath, standin::Reply::json(200, "{}"));
  EXPECT_TRUE(waits.resume_all());
  std::size_t polls = 0;
  // resume_all returns no future to drive, so the test watches for the DELETE. The checks below
  // rely on the summary being stored before the session is deleted.
  ASSERT_TRUE(search::testing::eventually([&] {
    // One move of the clock is enough, since the first status already has the summary.
    if (clock.sleepers() == 1 && polls == 0) {
      clock.advance(kPendingSummaryPoll);
      ++polls;
    }
    return !service.requests("DELETE", kStatusPath).empty();
  }));
  // The status carried no segments: the note's saved ones were used, its names unchanged.
  EXPECT_EQ(load(id).summary->summary, "Speaker 1 agreed.");
  EXPECT_EQ(service.requests("DELETE", kStatusPath)[0].path, "/v1/notes/sess-7");
  EXPECT_EQ(server_id(id), std::nullopt);
}

TEST_F(PendingSummariesTest, NoDatabaseYetMeansNothingToResume) {
  // The folder "none" does not exist, so there is no database to open.
  store::History fresh(dir / "none/history.db");
  PendingSummaryDeps d = make_deps();
  d.history = &fresh;
  PendingSummaries none(d);
  EXPECT_FALSE(none.resume_all()) << "a wait started on a store that isn't there";
  // Looking for waits to resume must not create the database as a side effect.
  EXPECT_FALSE(std::filesystem::exists(fresh.path()));
}

}  // namespace
}  // namespace vesko::notes

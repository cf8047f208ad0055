/*
 * Checks the batch that writes summaries in the background, one note after another, for the notes
 * that lack one. A typical test adds notes, scripts the service's replies, starts the batch and
 * waits for it to end, then compares the progress events, flattened to short lines, with the
 * expected ones. Between them the tests cover what ends a batch early, what start refuses, and the
 * state that can be read before and after.
 */
#include "search/summary_batch.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/service_fixture.h"

namespace vesko::search {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::words;
using Strings = std::vector<std::string>;

class SummaryBatch : public testing::ServiceFixture {
 protected:
  SummaryBatch() : summarizer(make_deps()) {}
  // A test may return with its batch still running, so it is stopped and waited for here, while
  // the summarizer it uses still exists.
  ~SummaryBatch() override {
    stop_summary_batch(summarizer);
    EXPECT_TRUE(batch_over());
  }

  SummaryDeps make_deps() { return summary_deps(); }

  void notes(int n) {
    for (int i = 0; i < n; ++i) note_with(words(40));
  }

  static standin::Reply ok() {
    return standin::Reply::json(200, R"({"summary":{"title":"T","summary":"Done."}})");
  }
  // An internal error counts as a failed note, while the too_long reply below counts as a skipped
  // one.
  static standin::Reply fail() { return standin::Reply::error(500, "internal", "Model failed."); }
  static standin::Reply skip() { return standin::Reply::error(400, "too_long", "Too long."); }

  void replies(const std::vector<standin::Reply>& in_order) {
    for (const auto& r : in_order) service.queue("POST", "/v1/notes/summarize", r);
  }

  bool batch_over() {
    return testing::eventually([&] { return !summarizer.batch_progress().running; });
  }

  // Each summary-batch payload as "running total written failed skipped stopped message".
  Strings progress() {
    Strings out;
    for (const auto& payload : emitted("summary-batch")) {
      auto p = json::parse<SummaryBatchProgress>(payload);
      EXPECT_TRUE(p) << payload;
      if (!p) continue;
      // For example, a finished batch of 5 notes with 1 written and 4 failed reads "end 5 1 4 0 -
      // -".
      out.push_back(fmt::format("{} {} {} {} {} {} {}", p->running ? "run" : "end", p->total,
                                p->written, p->failed, p->skipped, p->stopped ? "stopped" : "-",
                                p->message.value_or("-")));
    }
    return out;
  }

  // Returns once the batch is under way or refused, not when it is done, so tests wait for the end
  // separately.
  Status start() { return run(summary_batch_start(summarizer)); }

  Summarizer summarizer;
};

TEST_F(SummaryBatch, ThreeFailuresInARowEndTheBatch) {
  notes(5);
  // Five notes but three requests: the third failure reaches the limit, and the last two notes are
  // not sent.
  service.on("POST", "/v1/notes/summarize", fail());
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(batch_over());
  EXPECT_EQ(progress(),
            (Strings{"run 5 0 0 0 - -", "run 5 0 1 0 - -", "run 5 0 2 0 - -",
                     "end 5 0 3 0 - Stopped after 3 failures in a row: Model failed."}));
  EXPECT_EQ(service.requests("POST", "/v1/notes/summarize").size(), 3u);
}

TEST_F(SummaryBatch, AWrittenSummaryResetsTheRunOfFailuresASkipDoesNot) {
  notes(5);
  // The run of failures goes 1, 2, 0, 1, 2 and doesn't reach 3, so all five notes are tried.
  replies({fail(), fail(), ok(), fail(), fail()});
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(batch_over());
  EXPECT_EQ(progress().back(), "end 5 1 4 0 - -");

  service.clear_scripts();
  emitted("summary-batch");
  // The run goes 1, 2, stays at 2 over the skip, then reaches 3, so the last reply goes unused. It
  // also starts again from 0, though the first batch ended at 2.
  replies({fail(), fail(), skip(), fail(), ok()});
  ASSERT_TRUE(start().ok());  // the four that failed are offered again
  ASSERT_TRUE(batch_over());
  EXPECT_EQ(progress().back(), "end 4 0 3 1 - Stopped after 3 failures in a row: Model failed.");
}

TEST_F(SummaryBatch, SigningOutEndsTheBatchWithTheSignInSentence) {
  notes(3);
  auto slow = ok();
  slow.delay = 300ms;
  replies({slow});
  service.on("POST", "/v1/notes/summarize", ok());
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  // The request already out still finishes and counts as written; the missing token ends the batch
  // at the next note. The stopped flag stays off, unlike after stop_summary_batch().
  set_token(std::nullopt);
  ASSERT_TRUE(batch_over());
  EXPECT_EQ(progress(), (Strings{"run 3 0 0 0 - -", "run 3 1 0 0 - -",
                                 "end 3 1 0 0 - Sign in to write summaries."}));
}

TEST_F(SummaryBatch, StopAbandonsTheNoteBeingWritten) {
  notes(2);
  auto slow = ok();
  slow.delay = 3s;
  service.on("POST", "/v1/notes/summarize", slow);
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  stop_summary_batch(summarizer);
  // The reply takes 3 s, so the 1 s limit is met only if the request is dropped and not waited
  // for. The abandoned note counts as neither failed nor skipped.
  ASSERT_TRUE(testing::eventually([&] { return !summarizer.busy(); }, 1s));
  EXPECT_EQ(progress(), (Strings{"run 2 0 0 0 - -", "end 2 0 0 0 stopped -"}));
  auto states = emitted("note-summary");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[1].find("\"none\""), std::string::npos);
}

TEST_F(SummaryBatch, AStoppedSummaryHasEndedItsRequestBeforeTheNextIsSent) {
  notes(2);
  auto slow = ok();
  slow.delay = 1500ms;
  replies({slow});
  service.on("POST", "/v1/notes/summarize", ok());
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  stop_summary_batch(summarizer);
  ASSERT_TRUE(batch_over());
  // A new batch at once: when its first request goes out, the abandoned one is over, so the
  // service never has two of ours at once.
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize", 2, 20s));
  EXPECT_LE(http->in_flight(), 1u) << "two summaries were written at once";
  ASSERT_TRUE(batch_over());
}

TEST_F(SummaryBatch, StartRefusalsAndStopWithoutABatch) {
  stop_summary_batch(summarizer);
  EXPECT_TRUE(emitted("summary-batch").empty());

  auto none = start();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Every note that can have a summary has one.");

  notes(2);
  set_token(std::nullopt);
  auto signed_out = start();
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "Sign in to write summaries.");
  set_token("tok-1");

  // The slow reply keeps the first batch running while a second start is tried; the fixture's
  // destructor then ends it.
  auto slow = ok();
  slow.delay = 2s;
  service.on("POST", "/v1/notes/summarize", slow);
  ASSERT_TRUE(start().ok());
  auto again = start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Summaries are already being written.");
  EXPECT_TRUE(summarizer.busy());
}

TEST_F(SummaryBatch, TheStateCountsTheNotesLeftAndKeepsTheLastProgress) {
  notes(2);
  note_with(words(10));  // too short to be offered
  auto before = run(summary_state(summarizer));
  ASSERT_TRUE(before);
  EXPECT_EQ(json::write(*before),
            R"({"todo":2,"running":false,"total":0,"written":0,"failed":0,"skipped":0,)"
            R"("stopped":false,"message":null})");

  service.on("POST", "/v1/notes/summarize", ok());
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(batch_over());
  auto after = run(summary_state(summarizer));
  ASSERT_TRUE(after);
  // The number of notes left is counted afresh, while the totals below are still those of the
  // batch that has ended.
  EXPECT_EQ(after->todo, 0u);
  EXPECT_EQ(after->total, 2u);
  EXPECT_EQ(after->written, 2u);
  EXPECT_FALSE(after->running);
}

}  // namespace
}  // namespace vesko::search

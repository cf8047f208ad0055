/*
 * Checks how the summary of one note is written, from the wording of service errors to the stored
 * note and the emitted events. The first two tests call the rules directly with made-up errors and
 * styles. The others put notes in the store, script the service's replies, run the summarize or
 * restyle coroutine, and compare its result, the stored note, the requests received and the order
 * of events. Tests about overlap start the coroutine without waiting for it, hold it open with a
 * delayed reply, and act once its request has arrived.
 */
#include "search/summaries.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "store/note_edits.h"
#include "store/note_states.h"
#include "support/service_fixture.h"

namespace vesko::search {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::seg;
using testing::words;
using Strings = std::vector<std::string>;

// --- the rules ------------------------------------------------------------------------------

service::ServiceError status(long status, std::string message) {
  // This helper fills in the HTTP status and server() leaves it out, so the same code "http" can
  // get a different sentence depending on which one built the error.
  return service::ServiceError{
      service::ServerFailure{ErrorBody{"http", std::move(message), {}}, status}};
}
service::ServiceError server(std::string code, std::string message = "Too much at once.") {
  return service::ServiceError{
      service::ServerFailure{ErrorBody{std::move(code), std::move(message), {}}}};
}

TEST(SummaryErrorFromApi, EachServiceErrorHasItsSentenceAndKind) {
  using K = SummaryErrorKind;
  struct Case {
    service::ServiceError error;
    std::string message;
    // The true rows are the busy and rate-limit ones, 429 included; their kind is still stop.
    bool wait;
    // A skip concerns this one note (too long, too short, too large, unreadable), a fail counts
    // towards the run of failures that ends a batch, and a stop is trouble that isn't the note's,
    // such as an expired session.
    K kind;
  };
  // Some rows come in pairs to show when the server's own words are kept: "Slow down." is shown as
  // sent, but a bare "Too many requests" is replaced by a full sentence, and so is a bare "busy".
  // Codes are matched by exact case, so "Busy" falls through to fail with its message unchanged,
  // as "internal" does.
  const std::vector<Case> cases = {
      {service::ServiceError{service::Unauthorized{"revoked"}},
       "Your session expired. Sign in again.", false, K::stop},
      {server("busy", "Busy, try later."), "Busy, try later.", true, K::stop},
      {server("http", "server returned 502 Bad Gateway"),
       "The server didn't understand the request; it may need an update (server returned 502 "
       "Bad Gateway).",
       false, K::stop},
      {server("too_long", "Too long."), "Too long.", false, K::skip},
      {server("too_short", "Too short."), "Too short.", false, K::skip},
      {server("too_large", "Too large."), "Too large.", false, K::skip},
      {server("bad_request", "Unreadable."), "Unreadable.", false, K::skip},
      {server("rate_limited", "Slow down."), "Slow down.", true, K::stop},
      {server("rate_limited", "Too many requests"),
       "Vesko's server is getting too many requests. Wait a minute, then try again.", true,
       K::stop},
      {server("busy", "busy"), "Vesko's server is busy right now. Try again in a minute.", true,
       K::stop},
      // A reply without the service's own record, by its status.
      {status(500, "server returned 500 Internal Server Error"),
       "Vesko's server couldn't write the summary (server returned 500 Internal Server Error). "
       "Try again in a few minutes.",
       false, K::stop},
      {status(402, "server returned 402 Payment Required"),
       "Vesko's server won't write summaries for this account (HTTP 402). Check your account "
       "with the service, then try again.",
       false, K::stop},
      {status(429, "server returned 429 Too Many Requests"),
       "Vesko's server is getting too many requests. Wait a minute, then try again.", true,
       K::stop},
      {status(404, "server returned 404 Not Found"),
       "The server didn't understand the request; it may need an update (server returned 404 "
       "Not Found).",
       false, K::stop},
      {server("internal", "Model failed."), "Model failed.", false, K::fail},
      {server("Busy", "Case counts."), "Case counts.", false, K::fail},
      {service::ServiceError{service::Unreachable{"timed out", service::Unreachable::Why::timeout}},
       "The transcription service took too long to answer. Check your connection and try again.",
       false, K::stop},
  };
  for (const auto& c : cases) {
    SummaryError e = summary_error_from_api(c.error);
    EXPECT_EQ(e.message, c.message) << c.error.display();
    EXPECT_EQ(e.wait, c.wait) << c.error.display();
    EXPECT_EQ(e.kind, c.kind) << c.error.display();
  }
}

TEST(CheckSummaryStyle, TheReplyMustComeInTheStyleAskedFor) {
  NoteSummary s;
  EXPECT_FALSE(check_summary_style("general", s));  // an empty style is general
  EXPECT_TRUE(check_summary_style("lecture", s));
  s.style = "lecture";
  EXPECT_FALSE(check_summary_style("lecture", s));
  auto wrong = check_summary_style("interview", s);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->message, "The server can't write that style yet. It may need an update.");
  EXPECT_EQ(wrong->kind, SummaryErrorKind::skip);
}

// --- writing summaries against the service --------------------------------------------------

class Summaries : public testing::ServiceFixture {
 protected:
  Summaries() : summarizer(make_deps()) {}

  // The address ends in three slashes for the whole fixture, so each request made here also tests
  // how the address and the path are joined.
  SummaryDeps make_deps() { return summary_deps("///"); }

  // An empty style leaves the key out of the reply. The text is pasted into the JSON without
  // escaping, so it must hold no quotes or backslashes. Tests rely on the title "Budget" and on
  // "new-tag" being unlike the tag in summarized_note().
  static standin::Reply written(std::string style = "", std::string text = "They agreed.") {
    std::string style_key = style.empty() ? "" : R"("style":")" + style + R"(",)";
    return standin::Reply::json(200, R"({"summary":{)" + style_key +
                                         R"("title":"Budget","summary":")" + text +
                                         R"(","key_points":["k"],"suggested_tags":["new-tag"]}})");
  }

  // The usual summary, `delay` late.
  static standin::Reply written_after(std::chrono::milliseconds delay) {
    auto slow = written();
    slow.delay = delay;
    return slow;
  }

  std::string note_summary(std::int64_t id, std::string_view state) {
    return R"({"id":)" + std::to_string(id) + R"(,"state":")" + std::string(state) + R"("})";
  }

  // A note of 40 words with the summary "First take." and the suggested tag "old-tag".
  std::int64_t summarized_note(std::vector<Segment> segments = words(40)) {
    Note n;
    n.segments = std::move(segments);
    n.summary = store::testing::summary_of("First take.");
    n.summary->suggested_tags = {"old-tag"};
    return insert(n);
  }

  Summarizer summarizer;
};

TEST_F(Summaries, ANoteIsSummarizedStoredAndAnnounced) {
  // Forty words is the least that is accepted, and the title is blank so that the one in the reply
  // can take its place.
  auto id = note_with(words(40), "");
  service.on("POST", "/v1/notes/summarize", written());
  auto r = run(summarize_note(summarizer, id));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->summary->summary, "They agreed.");
  EXPECT_EQ(r->title, "Budget");  // a blank title is taken from the summary
  EXPECT_EQ(load(id).summary->summary, "They agreed.");
  EXPECT_EQ(files.taken(), (std::vector<std::int64_t>{id}));
  EXPECT_EQ(emitted("note-summary"),
            (Strings{note_summary(id, "pending"), note_summary(id, "done")}));
  EXPECT_EQ(emitted("library-changed").size(), 1u);
  EXPECT_FALSE(summarizer.is_pending(id));

  auto sent = service.requests("POST", "/v1/notes/summarize");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/notes/summarize");  // one "/" however many the address ends with
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[0].json().find("style"), nullptr);
}

TEST_F(Summaries, TooFewWordsAreRefusedWithoutARequestAndCjkCountsPerCharacter) {
  // One word below the limit. The pending event goes out even for a note that is then refused, so
  // a none event has to follow and take it back.
  auto short_one = note_with(words(39));
  auto r = run(summarize_note(summarizer, short_one));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Too little was said to write a summary.");
  EXPECT_EQ(r.error().kind, SummaryErrorKind::skip);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(emitted("note-summary"),
            (Strings{note_summary(short_one, "pending"), note_summary(short_one, "none")}));

  // Forty characters without a space would be a single word if split at spaces; counted one by one
  // they just reach the limit.
  std::string cjk;
  for (int i = 0; i < 40; ++i) cjk += "会";
  auto cjk_note = note_with({seg("Ana", cjk, 1, 2)});
  service.on("POST", "/v1/notes/summarize", written());
  EXPECT_TRUE(run(summarize_note(summarizer, cjk_note)));
}

TEST_F(Summaries, AWrittenNoteIsSummarizedFromItsOwnNotesARecordedOneIsNot) {
  Note imported;
  imported.created_ms = 10;
  imported.imported = "notes.md";
  imported.my_notes = "word";
  // Makes 46 words, 1 and then 45 more, so neither note can be refused for the length of this
  // text.
  for (int i = 0; i < 45; ++i) imported.my_notes += " word";
  auto written_note = insert(imported);
  // The same text, but with no imported name and no segments: nothing was said in it, so it is
  // refused as too short.
  Note recorded;
  recorded.created_ms = 11;
  recorded.my_notes = imported.my_notes;
  auto recorded_note = insert(recorded);

  service.on("POST", "/v1/notes/summarize", written());
  EXPECT_TRUE(run(summarize_note(summarizer, written_note)));
  auto refused = run(summarize_note(summarizer, recorded_note));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Too little was said to write a summary.");
}

TEST_F(Summaries, ANoteWithASummaryOrOnePendingAtTheServiceIsRefused) {
  auto has_one = summarized_note();
  auto waiting = note_with(words(50));
  // This note has no summary yet, just the id of one at the service. That alone must refuse it, or
  // a second summary would be requested.
  ASSERT_TRUE(store::set_summary_server_id(h, waiting, "sess-1").ok());
  auto gone = std::int64_t{9999};

  for (auto id : {has_one, waiting}) {
    auto r = run(summarize_note(summarizer, id));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "That note already has a summary.");
  }
  auto r = run(summarize_note(summarizer, gone));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "That note doesn't exist any more.");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Summaries, SignedOutEnoughWordsStopAndTooFewAreStillRefusedForTheirCount) {
  set_token(std::nullopt);
  auto enough = note_with(words(40));
  // The word count is decided before the sign-in: this 3-word note gets the sentence about its
  // length although the token is missing too.
  auto few = note_with(words(3));
  auto r = run(summarize_note(summarizer, enough));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Sign in to write summaries.");
  EXPECT_EQ(r.error().kind, SummaryErrorKind::stop);
  auto f = run(summarize_note(summarizer, few));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "Too little was said to write a summary.");
  EXPECT_EQ(emitted("note-summary"),
            (Strings{note_summary(enough, "pending"), note_summary(enough, "none"),
                     note_summary(few, "pending"), note_summary(few, "none")}));
}

TEST_F(Summaries, ARefusedTokenSignsOutAndAnUnreadableErrorNamesTheStatus) {
  auto id = note_with(words(40));
  service.queue("POST", "/v1/notes/summarize", standin::Reply::error(401, "unauthorized", "no"));
  service.queue("POST", "/v1/notes/summarize", standin::Reply::html(502, "<p>down</p>"));
  auto r = run(summarize_note(summarizer, id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Your session expired. Sign in again.");
  EXPECT_EQ(sign_outs(), 1);

  // Without a new token the second call would stop at the sign-in check and not reach the 502
  // reply queued for it.
  set_token("tok-2");
  auto unreadable = run(summarize_note(summarizer, id));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message,
            "Vesko's server couldn't write the summary (server returned 502 Bad Gateway). Try "
            "again in a few minutes.");
  EXPECT_EQ(load(id).summary, std::nullopt);
}

TEST_F(Summaries, ATranscriptEditedDuringTheRequestKeepsTheSummaryOutButARenameDoesNot) {
  auto edited = note_with(words(40));
  auto renamed = note_with(words(40, "Speaker 1"));
  service.on("POST", "/v1/notes/summarize", written_after(300ms));

  auto first = testing::start(summarize_note(summarizer, edited));
  // The edit must come after the request is sent. Made earlier, it would be part of the text that
  // was sent, and nothing would have changed during the request.
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  ASSERT_TRUE(store::update_note(h, edited, [](Note& n) { n.segments[0].text += " more"; }).ok());
  auto r = first.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The note changed while its summary was being written.");
  EXPECT_EQ(load(edited).summary, std::nullopt);

  auto second = testing::start(summarize_note(summarizer, renamed));
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize", 2));
  // Just the speaker's name changes. What was said is the same, so the summary still fits and is
  // stored.
  ASSERT_TRUE(
      store::update_note(h, renamed, [](Note& n) { n.segments[0].speaker = "Maria"; }).ok());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(load(renamed).summary.has_value());
}

TEST_F(Summaries, TheSameNoteTwiceIsRefusedAtOnceOtherNotesWaitTheirTurn) {
  auto a = note_with(words(40));
  auto b = note_with(words(40));
  service.on("POST", "/v1/notes/summarize", written_after(400ms));

  auto first = testing::start(summarize_note(summarizer, a));
  // The request for a is now out and stays open for about 400 ms, which leaves time for the
  // refusal and for b to queue up.
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  EXPECT_TRUE(summarizer.busy());
  auto again = run(summarize_note(summarizer, a));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "A summary is already being written for it.");

  auto other = testing::start(summarize_note(summarizer, b));
  ASSERT_TRUE(testing::eventually([&] { return summarizer.is_pending(b); }));
  // b is marked at once but its request waits for a's summary to be stored.
  EXPECT_EQ(service.requests("POST", "/v1/notes/summarize").size(), 1u);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(other.get());
  EXPECT_EQ(service.requests("POST", "/v1/notes/summarize").size(), 2u);
  // The pending event of b comes before the done event of a, so the mark is set ahead of the wait.
  // The refused second try for a leaves no event at all.
  EXPECT_EQ(emitted("note-summary"),
            (Strings{note_summary(a, "pending"), note_summary(b, "pending"),
                     note_summary(a, "done"), note_summary(b, "done")}));
  EXPECT_FALSE(summarizer.busy());
}

TEST_F(Summaries, MarkSummaryPendingShowsTheNotesBeingWritten) {
  auto a = note_with(words(40));
  service.on("POST", "/v1/notes/summarize", written_after(300ms));
  auto writing = testing::start(summarize_note(summarizer, a));
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  EXPECT_TRUE(mark_summary_pending(summarizer, load(a)).summary_pending);
  ASSERT_TRUE(writing.get());
  EXPECT_FALSE(mark_summary_pending(summarizer, load(a)).summary_pending);
}

TEST_F(Summaries, ARestyleReplacesTheSummaryAndKeepsItsSuggestedTags) {
  auto id = summarized_note();
  // The reply brings "new-tag" with it; the restyle takes the new text and leaves the old tag in
  // place.
  service.on("POST", "/v1/notes/summarize", written("interview", "Second take."));

  auto r = run(restyle_summary(summarizer, id, "interview"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->summary->summary, "Second take.");
  EXPECT_EQ(r->summary->suggested_tags, (Strings{"old-tag"}));
  auto sent = service.requests("POST", "/v1/notes/summarize");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].json().find("style"), json::Value("interview"));
}

TEST_F(Summaries, RestyleRefusals) {
  // The first three refusals need no reply from the service, so it is scripted just before the
  // fourth, which is refused for what the service sent back.
  auto id = summarized_note();
  auto few = summarized_note(words(5));
  auto waiting = note_with(words(40));
  ASSERT_TRUE(store::set_summary_server_id(h, waiting, "sess-9").ok());

  auto not_a_style = run(restyle_summary(summarizer, id, "haiku"));
  ASSERT_FALSE(not_a_style);
  EXPECT_EQ(not_a_style.error().message, "That isn't a summary style.");
  // An unknown style is turned down before the note is marked, so not even a pending event goes
  // out.
  EXPECT_TRUE(emitted("note-summary").empty());

  auto pending = run(restyle_summary(summarizer, waiting, "lecture"));
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().message,
            "The summary is still being written. Try again once it's there.");

  auto too_few = run(restyle_summary(summarizer, few, "lecture"));
  ASSERT_FALSE(too_few);
  EXPECT_EQ(too_few.error().message, "Too little was said to write a summary.");

  // Asked for lecture, the service answers general. The reply is thrown away and the old summary
  // stays, so this failed restyle loses nothing.
  service.on("POST", "/v1/notes/summarize", written("general"));
  auto wrong_style = run(restyle_summary(summarizer, id, "lecture"));
  ASSERT_FALSE(wrong_style);
  EXPECT_EQ(wrong_style.error().message,
            "The server can't write that style yet. It may need an update.");
  EXPECT_EQ(load(id).summary->summary, "First take.");
}

TEST_F(Summaries, ADroppedWriteGivesBackTheGateAndTheMark) {
  auto a = note_with(words(40));
  auto b = note_with(words(40));
  // The queued slow reply goes to the request for a and is then used up; the later request for b
  // gets the prompt one.
  service.queue("POST", "/v1/notes/summarize", written_after(1s));
  service.on("POST", "/v1/notes/summarize", written());

  // A task that is cancelled while the request runs, as the batch's stop does.
  StopSource stop;
  // The inputs are parameters and not captures, because a coroutine keeps its parameters in its
  // own frame, while captures live in the lambda object.
  auto race = [](Summarizer& s, std::int64_t id, StopToken stop) -> Task<bool> {
    using namespace asio::experimental::awaitable_operators;
    // The || operator cancels the side that is still running once the other has finished. Index 1
    // is the wait for the stop, so true means the stop came before the summary.
    auto raced = co_await (summarize_note(s, id) || wait_for_stop(stop));
    co_return raced.index() == 1;
  };
  auto dropped = testing::start(race(summarizer, a, stop.token()));
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/summarize"));
  stop.request_stop();
  // The race ends only once its cancelled write has ended too, so what that write does to
  // the note is done by now: the abandoned request's late reply stores nothing.
  EXPECT_TRUE(dropped.get());
  EXPECT_EQ(load(a).summary, std::nullopt);
  EXPECT_FALSE(summarizer.is_pending(a));
  EXPECT_EQ(emitted("note-summary"),
            (Strings{note_summary(a, "pending"), note_summary(a, "none")}));

  EXPECT_TRUE(run(summarize_note(summarizer, b)));  // the gate is free again
}

}  // namespace
}  // namespace vesko::search

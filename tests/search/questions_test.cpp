/*
 * Follows a question from being asked to the result shown. Asker keeps track of the running
 * question and hands out the stop token that a cancel or a newer question triggers. The reply
 * helpers match each citation to a passage that was sent and drop an answer that cites something
 * else. The RunAsk tests put these together with a real store and a scripted service, and check
 * the stage event, the requests and the error codes.
 */
#include "search/questions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "search/question_words.h"
#include "support/service_fixture.h"

namespace vesko::search {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::seg;
using Strings = std::vector<std::string>;

// --- the running question -------------------------------------------------------------------

TEST(Asker, ACancelThatCameFirstStopsItsQuestionAsSoonAsItBegins) {
  Asker asker;
  // No question 7 runs yet, so the cancel has to be remembered until begin(7), which then returns
  // a token that is already stopped.
  asker.cancel(7);
  auto begun = asker.begin(7);
  EXPECT_TRUE(begun.cancel.stop_requested());
  EXPECT_FALSE(begun.replaced);
  // The waiting cancel was used up.
  asker.end(7);
  EXPECT_FALSE(asker.begin(8).cancel.stop_requested());
}

TEST(Asker, AskingAgainStopsTheRunningQuestionAndOldCancelsChangeNothing) {
  Asker asker;
  auto first = asker.begin(1);
  // Only one question runs at a time: beginning 2 stops the token given to 1 and reports that
  // something was replaced.
  auto second = asker.begin(2);
  EXPECT_TRUE(first.cancel.stop_requested());
  EXPECT_TRUE(second.replaced);
  EXPECT_FALSE(second.cancel.stop_requested());

  asker.cancel(1);  // older than the one running
  EXPECT_FALSE(second.cancel.stop_requested());
  asker.end(1);  // not the running one: 2 stays and can still be stopped
  asker.cancel(2);
  EXPECT_TRUE(second.cancel.stop_requested());

  asker.end(2);
  // Question 2 has ended, so 3 finds nothing running and replaces nothing.
  EXPECT_FALSE(asker.begin(3).replaced);
}

// --- the reply ------------------------------------------------------------------------------

AskPassage passage(std::string id, Kind kind, std::vector<TranscriptSpan> lines,
                   std::uint64_t focus = 0) {
  // Each passage points at note 42 whatever its kind, so differences between the hits come from
  // the kind, the lines and the focus. The focus is a zero-based index into the lines.
  AskPassage p;
  p.id = std::move(id);
  p.kind = kind;
  p.title = "Weekly sync";
  p.lines = std::move(lines);
  p.source = {PassageSource::Of::note, 42};
  p.speakers = {"Ana", "Ben"};
  p.created_ms = 1000;
  p.focus = focus;
  return p;
}

TEST(SourceHit, TheCitedLineOfThePassageBecomesTheSource) {
  const std::vector<AskPassage> sent = {
      passage("p1", Kind::note, {{"Ana", 3.0, "first"}, {"Ben", 9.5, "the budget is approved"}}, 1),
      passage("p2", Kind::todo, {{std::nullopt, std::nullopt, "send the deck"}}, 5),
      passage("p3", Kind::summary, {}),
  };
  // The number 4 is passed through from the citation, while the id selects the passage. Focus 1
  // then picks Ben's line, which supplies the speaker, the time and the quote.
  auto hit = source_hit({4, "p1"}, sent);
  ASSERT_TRUE(hit);
  // Comparing the whole text also pins the key names, their order and that an absent app is
  // written as null.
  EXPECT_EQ(json::write(*hit),
            R"({"n":4,"kind":"note","id":42,"part":"transcript","tab":"transcript",)"
            R"("title":"Weekly sync","created_ms":1000,"speaker":"Ben","speakers":["Ana","Ben"],)"
            R"("at":9.5,"quote":"the budget is approved","app":null})");

  // A focus outside the lines cites the first line.
  auto todo = source_hit({1, "p2"}, sent);
  ASSERT_TRUE(todo);
  EXPECT_EQ(todo->quote, "send the deck");
  EXPECT_EQ(todo->part, "to-do");
  EXPECT_EQ(todo->tab, "notes");

  EXPECT_FALSE(source_hit({1, "p3"}, sent));  // no lines
  EXPECT_FALSE(source_hit({1, "p9"}, sent));  // never sent
}

TEST(AskResult, AnAnswerIsShownOnlyWhenEverySourceResolves) {
  const std::vector<AskPassage> sent = {passage("p1", Kind::note, {{"Ana", 1.0, "text"}})};
  struct Case {
    AskReply reply;
    bool found;
    bool has_answer;
    std::size_t sources;
    Strings suggestions;
    bool unverified;
  };
  const Strings tips = {"Ask about one meeting"};
  // An answer with resolved sources is shown even if the reply calls it unverified, but then its
  // suggestions are dropped and the flag is cleared. A plain "not found" keeps its suggestions. A
  // citation of p7, a found reply without an answer, or an unverified "not found" gives no answer,
  // no suggestions and the unverified flag.
  const std::vector<Case> cases = {
      {{true, "It was approved [1].", {{1, "p1"}}, tips, false}, true, true, 1, tips, false},
      {{true, "Probably approved [1].", {{1, "p1"}}, tips, true}, true, true, 1, {}, false},
      {{false, std::nullopt, {}, tips, false}, false, false, 0, tips, false},
      {{true, "Cites a stranger [2].", {{2, "p7"}}, tips, false}, false, false, 0, {}, true},
      {{true, std::nullopt, {}, tips, false}, false, false, 0, {}, true},
      {{false, std::nullopt, {}, tips, true}, false, false, 0, {}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Here 9, 1 and 12 are the request, sent and searched numbers, which must come back unchanged
    // whether or not the answer is kept.
    AskResult r = ask_result(9, c.reply, sent, 1, 12);
    EXPECT_EQ(r.found, c.found) << "case " << i;
    EXPECT_EQ(r.answer.has_value(), c.has_answer) << "case " << i;
    EXPECT_EQ(r.sources.size(), c.sources) << "case " << i;
    EXPECT_EQ(r.suggestions, c.suggestions) << "case " << i;
    EXPECT_EQ(r.unverified, c.unverified) << "case " << i;
    EXPECT_EQ(r.req, 9u);
    EXPECT_EQ(r.sent, 1u);
    EXPECT_EQ(r.searched, 12u);
  }
}

TEST(AskQuestionText, TheFirst500CharactersOfTheTrimmedQuestion) {
  EXPECT_EQ(ask_question_text("  what was decided?  "), "what was decided?");
  // Trimmed, the question has 499 + 1 + 300 = 800 characters. The first 500 end with the space,
  // which is trimmed as well, leaving 499.
  std::string long_one = "  " + std::string(499, 'a') + " " + std::string(300, 'b');
  EXPECT_EQ(ask_question_text(long_one), std::string(499, 'a'));
}

// --- run_ask against the service ------------------------------------------------------------

class RunAsk : public testing::ServiceFixture {
 protected:
  RunAsk() : deps_(ask_deps("//")) {}

  Task<Result<AskResult, AskError>> ask(std::uint64_t req, std::string question,
                                        std::optional<std::int64_t> from = {},
                                        std::optional<std::int64_t> to = {}) {
    // The test's own Asker is passed in, so a test can cancel from outside while the question
    // runs. Unset bounds mean no limit on the period.
    return run_ask(asker, deps_, AskArgs{req, std::move(question), from, to});
  }

  void budget_note() {
    // Ana's line holds the word the questions search for, and it starts at second 3, which the
    // source of the answer must show.
    note_with({seg("Ana", "The budget for the launch is approved.", 3, 8),
               seg("Ben", "Lunch is at noon.", 9, 12)},
              "Budget sync");
  }

  static standin::Reply answer(std::string sources = R"([{"n":1,"id":"p1"}])") {
    // Passages are numbered from p1, so the default citation resolves as soon as one passage was
    // sent. The sources are raw JSON so that a test can cite an id that was not.
    return standin::Reply::json(
        200, R"({"found":true,"answer":"Approved [1].","sources":)" + sources +
                 R"(,"suggestions":["Try the launch plan"],"unverified":false})");
  }

  Asker asker;
  AskDeps deps_;
};

TEST_F(RunAsk, ABlankQuestionOrASignedOutUserIsRefusedBeforeAnythingRuns) {
  auto blank = run(ask(1, " \t\n "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "empty");
  EXPECT_EQ(blank.error().message, "Type a question first.");
  EXPECT_FALSE(asker.begin(2).replaced);  // nothing was registered
  // Ends the probe question 2, which would otherwise count as still running.
  asker.end(2);

  set_token(std::nullopt);
  auto signed_out = run(ask(3, "budget?"));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "signed_out");
  EXPECT_EQ(signed_out.error().message, "Sign in to ask your notes.");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RunAsk, AnAnswerComesWithItsSourcesAfterTheStageEvent) {
  budget_note();
  service.on("POST", "/v1/ask", answer());
  auto r = run(ask(5, "What was decided about the budget?"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->found);
  EXPECT_EQ(r->answer, "Approved [1].");
  ASSERT_EQ(r->sources.size(), 1u);
  EXPECT_EQ(r->sources[0].kind, "note");
  EXPECT_EQ(r->sources[0].title, "Budget sync");
  EXPECT_EQ(r->sources[0].speaker, "Ana");
  EXPECT_EQ(r->sources[0].at, 3.0);
  EXPECT_EQ(r->suggestions, (Strings{"Try the launch plan"}));
  // Searched counts the notes looked through, sent counts the passages taken from them, so the two
  // need not be equal.
  EXPECT_EQ(r->searched, 1u);
  EXPECT_GE(r->sent, 1u);

  auto stages = emitted("ask-stage");
  ASSERT_EQ(stages.size(), 1u);
  // The event and the result must agree on the number of passages, and the request body below must
  // hold as many.
  EXPECT_EQ(stages[0], R"({"req":5,"searched":1,"passages":)" + std::to_string(r->sent) + "}");

  auto sent = service.requests("POST", "/v1/ask");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
  auto body = sent[0].json();
  EXPECT_EQ(*body.find("question"), json::Value("What was decided about the budget?"));
  EXPECT_EQ(*body.find("today"), json::Value(today_text()));
  const auto* passages = body.find("passages")->as_array();
  ASSERT_NE(passages, nullptr);
  EXPECT_EQ(passages->size(), r->sent);
  EXPECT_EQ(*(*passages)[0].find("id"), json::Value("p1"));
}

TEST_F(RunAsk, ALongQuestionIsSentAsItsFirst500Characters) {
  budget_note();
  service.on("POST", "/v1/ask", answer());
  // The text has 7 + 793 = 800 characters, of which "budget " and 493 x's are sent. The leading
  // word matches the note, since a question without passages makes no request.
  std::string question = "budget " + std::string(793, 'x');
  ASSERT_TRUE(run(ask(1, question)));
  auto sent = service.requests("POST", "/v1/ask");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].json().find("question"), json::Value(question.substr(0, 500)));
}

TEST_F(RunAsk, NothingInTheDateRangeAnswersNotFoundWithoutARequest) {
  budget_note();
  // The range covers the first second of 1970, long before the note was made. Finding nothing is a
  // normal result and not an error, and the stage event still goes out with zeros.
  auto r = run(ask(4, "budget?", 0, 1000));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->found);
  EXPECT_EQ(r->answer, std::nullopt);
  EXPECT_EQ(r->sent, 0u);
  EXPECT_EQ(r->searched, 0u);
  EXPECT_EQ(emitted("ask-stage"), (Strings{R"({"req":4,"searched":0,"passages":0})"}));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RunAsk, ACitationOfAPassageNotSentIsUnverified) {
  budget_note();
  // The reply itself is well formed, so the question succeeds, but the answer and the suggestion
  // that came with it are withheld.
  service.on("POST", "/v1/ask", answer(R"([{"n":1,"id":"p99"}])"));
  auto r = run(ask(1, "budget?"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->found);
  EXPECT_TRUE(r->unverified);
  EXPECT_TRUE(r->suggestions.empty());
  EXPECT_TRUE(r->sources.empty());
}

TEST_F(RunAsk, ACancelStopsTheQuestionWhileTheServiceStillThinks) {
  budget_note();
  auto slow = answer();
  // The delay is far longer than the two seconds allowed below, so a cancel that merely waited for
  // the reply would fail the test.
  slow.delay = 5s;
  service.on("POST", "/v1/ask", slow);
  auto asked = testing::start(ask(3, "budget?"));
  // The cancel must not come before the request has arrived, or it would test the early cancel of
  // the next test instead.
  ASSERT_TRUE(service.wait_for("POST", "/v1/ask"));
  const auto cancelled_at = std::chrono::steady_clock::now();
  asker.cancel(3);
  auto r = asked.get();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "cancelled");
  EXPECT_EQ(r.error().message, "Stopped.");
  EXPECT_EQ(emitted("ask-stage").size(), 1u);  // the passages were known before the stop
  // The request ended with the question, not when the service got round to answering it.
  EXPECT_EQ(http->in_flight(), 0u);
}

TEST_F(RunAsk, ACancelThatOvertookItsQuestionStopsItBeforeAnythingIsSent) {
  budget_note();
  service.on("POST", "/v1/ask", answer());
  asker.cancel(6);
  auto r = run(ask(6, "budget?"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "cancelled");
  // The stop is noticed before the passages are announced, unlike a cancel during the request,
  // where one event has already gone out.
  EXPECT_TRUE(emitted("ask-stage").empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RunAsk, ASecondQuestionStopsTheFirstAndRetriesOnceWhenRateLimited) {
  budget_note();
  auto slow = answer();
  slow.delay = 5s;
  // Queued replies are used up in order: the slow one goes to question 1, the 429 to question 2
  // and the answer to its retry, which makes the three requests counted at the end.
  service.queue("POST", "/v1/ask", slow);
  service.queue("POST", "/v1/ask", standin::Reply::error(429, "rate_limited", "slow down"));
  service.queue("POST", "/v1/ask", answer());

  auto first = testing::start(ask(1, "budget?"));
  // Question 2 may start only after the first request has arrived, otherwise it could take the
  // slow reply meant for question 1.
  ASSERT_TRUE(service.wait_for("POST", "/v1/ask"));
  auto second = testing::start(ask(2, "budget approved?"));

  auto r1 = first.get();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().code, "cancelled");
  auto r2 = second.get();
  // The rate limit is retried here because this question replaced a running one. A lone question
  // gets the error at once, as the next test shows.
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_TRUE(r2->found);
  EXPECT_EQ(service.requests("POST", "/v1/ask").size(), 3u);
}

// One request each: a lone question is never retried, whatever the service answered.
TEST_F(RunAsk, FailedRepliesEndTheQuestionWithTheirError) {
  budget_note();
  struct Case {
    standin::Reply reply;
    std::string code;
    int sign_outs;
  };
  // The code follows the kind of failure: a 404 means the service lacks this feature, a 200 whose
  // body misses "found" counts as a network error, and a 401 also signs the user out.
  const std::vector<Case> cases = {
      {standin::Reply::error(429, "rate_limited", "slow down"), "rate_limited", 0},
      {standin::Reply::html(502, "<h1>Bad gateway</h1>"), "failed", 0},
      {standin::Reply::html(404, "<h1>Not found</h1>"), "unsupported", 0},
      {standin::Reply::json(200, R"({"answer":"no found key"})"), "network", 0},
      {standin::Reply::error(401, "unauthorized", "token revoked"), "signed_out", 1},
  };
  // The counter doubles as the expected number of requests so far: after the third case there must
  // be exactly three, one for each question.
  std::uint64_t req = 0;
  for (const auto& c : cases) {
    // Removes the previous case's reply but not the recorded requests, which the running count
    // below depends on.
    service.clear_scripts();
    service.on("POST", "/v1/ask", c.reply);
    auto r = run(ask(++req, "budget?"));
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(service.requests("POST", "/v1/ask").size(), req) << c.code;
    EXPECT_EQ(sign_outs(), c.sign_outs) << c.code;
  }
}

}  // namespace
}  // namespace vesko::search

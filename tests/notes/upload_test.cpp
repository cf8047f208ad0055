/*
 * Runs piece uploads and session starts against a fake HTTP service and a fake clock, then checks
 * the outcome, the requests made and the counters left behind. Piece tests go through put(), which
 * carries one piece to its end and records each waiting message. The upload state lives on between
 * puts of a test, so a later piece starts from the chunk number and time shifts left by earlier
 * ones. The last test drives the outage messages through a reporter directly, moving the clock by
 * hand.
 */
#include "notes/upload.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "session_fixture.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using testing::run_task;

Piece samples(std::size_t n) {
  return Piece(n, 100);
}

std::string chunk_reply(int seq, double offset, std::string_view text) {
  return fmt::format(R"({{"seq":{},"offset":{},"text":"{}"}})", seq, offset, text);
}

class Upload : public testing::SessionTest {
 protected:
  PieceOutcome put(const Piece& piece) {
    // An empty optional means the wait is over. It is kept as an empty string, which is how a test
    // sees that the message was cleared.
    auto waits = [this](const std::optional<service::ServiceError>& e) {
      waits_.push_back(e ? e->display() : "");
    };
    return run_task(put_notes_chunk(host_, upload_, piece, stop_.token(), waits));
  }
  std::size_t puts() { return standin_.requests("PUT", "/v1/notes/*/chunks/*").size(); }

  PieceUpload upload_ = [] {
    PieceUpload u;
    u.session_id = "n-1";
    return u;
  }();
  StopSource stop_;
  std::vector<std::string> waits_;
};

// One row stands for a number of equal error replies followed by a success. Where the piece is
// given up, requests equals failures, since the success is never reached; otherwise it is one
// more, as in 39 failures and 40 requests.
struct RetryCase {
  const char* name;
  int status;
  const char* code;  // "" for a dropped connection
  int failures;
  // What the piece came to, and after how many requests.
  bool set_aside;
  std::size_t requests;
};

class RetryRules : public Upload, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryRules, EachErrorClassHasItsLimit) {
  const RetryCase& c = GetParam();
  for (int i = 0; i < c.failures; ++i) {
    standin_.queue("PUT", "/v1/notes/n-1/chunks/0",
                   *c.code ? Reply::error(c.status, c.code, "no") : Reply::dropped());
  }
  standin_.on("PUT", "/v1/notes/n-1/chunks/0", Reply::json(200, chunk_reply(0, 1.5, "hello")));
  auto result = put(samples(16'000));
  EXPECT_EQ(puts(), c.requests);
  if (c.set_aside) {
    ASSERT_TRUE(std::holds_alternative<outcome::SetAside>(result));
    EXPECT_EQ(std::get<outcome::SetAside>(result).secs, 1.0);
    // A set-aside piece neither counts as sent nor uses up its chunk number. Only samples_handled
    // moves past it, so the next piece goes out under the same number.
    EXPECT_EQ(upload_.samples_sent, 0u);
    EXPECT_EQ(upload_.chunk_index, 0u);
  } else {
    ASSERT_TRUE(std::holds_alternative<outcome::Chunk>(result));
    EXPECT_EQ(std::get<outcome::Chunk>(result).chunk.text, "hello");
    EXPECT_EQ(upload_.chunk_index, 1u);
  }
  EXPECT_EQ(upload_.samples_handled, 16'000u);
  // The waiting message is cleared at the end either way.
  ASSERT_FALSE(waits_.empty());
  EXPECT_EQ(waits_.back(), "");
}

// A 400 is given up at the third failure, a 500 or 502 at the fortieth, while 503, 429 and dropped
// connections outlast all the failures queued here. The rows with 2 and 39 failures stop one short
// of each limit.
INSTANTIATE_TEST_SUITE_P(
    Table, RetryRules,
    ::testing::Values(RetryCase{"bad_request_three_times", 400, "bad_request", 3, true, 3},
                      RetryCase{"bad_request_twice_then_taken", 400, "bad_request", 2, false, 3},
                      RetryCase{"internal_forty_times", 500, "internal", 40, true, 40},
                      RetryCase{"upstream_39_then_taken", 502, "upstream", 39, false, 40},
                      RetryCase{"busy_never_gives_up", 503, "busy", 60, false, 61},
                      RetryCase{"rate_limited_never_gives_up", 429, "rate_limited", 45, false, 46},
                      RetryCase{"dropped_connections", 0, "", 4, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, RetryDelaysDoubleToThirtySecondsAfreshForEachPiece) {
  for (int i = 0; i < 8; ++i)
    standin_.queue("PUT", "/v1/notes/n-1/chunks/0", Reply::error(503, "busy", "busy"));
  standin_.on("PUT", "/v1/notes/*/chunks/*", Reply::json(200, chunk_reply(0, 0, "x")));
  put(samples(5'000));
  using S = std::chrono::seconds;
  // Eight failures give eight waits. Doubling would make the sixth 32 seconds, and the cap brings
  // it down to 30.
  const std::vector<std::chrono::steady_clock::duration> expected{S(1),  S(2),  S(4),  S(8),
                                                                  S(16), S(30), S(30), S(30)};
  EXPECT_EQ(host_.clock_.slept(), expected);
  EXPECT_EQ(waits_.front(), "busy");
}

TEST_F(Upload, TheTwoFailureCountersAreSeparate) {
  standin_.queue("PUT", "/v1/notes/n-1/chunks/0", Reply::error(500, "internal", "a"));
  standin_.queue("PUT", "/v1/notes/n-1/chunks/0", Reply::error(500, "internal", "b"));
  // Two 500s come before these three 400s. With one shared count the first 400 would be the third
  // failure and end the piece after three requests instead of five.
  for (int i = 0; i < 3; ++i)
    standin_.queue("PUT", "/v1/notes/n-1/chunks/0", Reply::error(400, "odd", "c"));
  auto result = put(samples(5'000));
  EXPECT_TRUE(std::holds_alternative<outcome::SetAside>(result));
  EXPECT_EQ(puts(), 5u);
}

struct RefusalCase {
  const char* name;
  int status;
  const char* code;
  const char* sentence;
};

class Refusals : public Upload, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreFinalAndHaveTheirSentence) {
  const RefusalCase& c = GetParam();
  standin_.on("PUT", "/v1/notes/n-1/chunks/0", Reply::error(c.status, c.code, "nope"));
  auto result = put(samples(5'000));
  ASSERT_TRUE(std::holds_alternative<outcome::Refused>(result));
  EXPECT_EQ(chunk_refusal_message(std::get<outcome::Refused>(result).error), c.sentence);
  EXPECT_EQ(puts(), 1u);
}

// For a 409 the sentence carries the server's own message in brackets, here "nope"; the other
// three rows have fixed sentences.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(RefusalCase{"unauthorized", 401, "unauthorized", "Signed out."},
                      RefusalCase{"session_full", 413, "session_full",
                                  "This session reached the server's length limit."},
                      RefusalCase{"quota", 403, "quota_exceeded",
                                  "Today's notes allowance is used up."},
                      RefusalCase{"wrong_chunk", 409, "wrong_chunk",
                                  "The server stopped taking the recording (nope)."},
                      RefusalCase{"finished", 409, "finished",
                                  "The server stopped taking the recording (nope)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, ASignOutRefusesWithoutARequest) {
  host_.set_token(std::nullopt);
  auto result = put(samples(5'000));
  ASSERT_TRUE(std::holds_alternative<outcome::Refused>(result));
  EXPECT_TRUE(std::get<outcome::Refused>(result).error.unauthorized());
  EXPECT_EQ(puts(), 0u);
}

TEST_F(Upload, ShortPiecesAreNotSentButCountAsHandled) {
  standin_.on("PUT", "/v1/notes/*/chunks/*", Reply::json(200, chunk_reply(0, 0, "x")));
  // The least that is sent is 4,000 samples, a quarter of a second at 16 kHz. A shorter piece
  // still moves samples_handled forward, though no request is made.
  EXPECT_TRUE(std::holds_alternative<outcome::TooShort>(put(samples(3'999))));
  EXPECT_EQ(puts(), 0u);
  EXPECT_EQ(upload_.samples_handled, 3'999u);
  EXPECT_TRUE(std::holds_alternative<outcome::Chunk>(put(samples(4'000))));
  const auto sent = standin_.requests("PUT", "/v1/notes/*/chunks/*");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("content-type"), "audio/wav");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + host_.token().value());
  // A 44-byte WAV header, then two bytes for each of the 4,000 samples.
  EXPECT_EQ(sent[0].body.size(), 44u + 8'000u);
  EXPECT_EQ(sent[0].body.substr(0, 4), "RIFF");
}

TEST_F(Upload, ARaisedStopEndsTheRetries) {
  standin_.on("PUT", "/v1/notes/n-1/chunks/0", Reply::error(503, "busy", "busy"));
  // The stop is raised before the put and no request goes out, so it is checked ahead of the first
  // attempt. Otherwise the standing 503 would be retried again and again.
  stop_.request_stop();
  EXPECT_TRUE(std::holds_alternative<outcome::Stopped>(put(samples(5'000))));
  EXPECT_EQ(puts(), 0u);
}

TEST_F(Upload, SetAsidePiecesShiftTheServiceTimesOfLaterChunks) {
  // Piece 0 (30 s) is taken, piece 1 (30 s) is set aside, pieces 2 and 3 are taken; then
  // piece 4 is set aside and piece 5 taken: two shifts, each larger than the one before.
  const Piece thirty = samples(480'000);
  standin_.on("PUT", "/v1/notes/n-1/chunks/0", Reply::json(200, chunk_reply(0, 10, "a")));
  // Piece 1 fails three times as chunk 1, and piece 2 then succeeds under that same number. Pieces
  // 4 and 5 share chunk 3 in the same way.
  for (int i = 0; i < 3; ++i)
    standin_.queue("PUT", "/v1/notes/n-1/chunks/1", Reply::error(400, "bad", "x"));
  standin_.queue("PUT", "/v1/notes/n-1/chunks/1", Reply::json(200, chunk_reply(1, 40, "b")));
  standin_.queue("PUT", "/v1/notes/n-1/chunks/2", Reply::json(200, chunk_reply(2, 60, "c")));
  for (int i = 0; i < 3; ++i)
    standin_.queue("PUT", "/v1/notes/n-1/chunks/3", Reply::error(400, "bad", "x"));
  standin_.queue("PUT", "/v1/notes/n-1/chunks/3", Reply::json(200, chunk_reply(3, 90, "d")));

  std::vector<double> offsets;
  for (int i = 0; i < 6; ++i) {
    auto r = put(thirty);
    if (auto* c = std::get_if<outcome::Chunk>(&r)) offsets.push_back(c->chunk.offset);
  }
  // The service answers 10, 40, 60 and 90, counting only the audio it took. Adding the 30 seconds
  // missing from its time 30 on, and 60 from its time 90 on, gives 10, 70, 90 and 150.
  EXPECT_EQ(offsets, (std::vector<double>{10, 70, 90, 150}));
  ASSERT_EQ(upload_.shifts.size(), 2u);
  // service_at is the audio sent before the gap: one piece of 30 seconds here, three pieces for
  // the second shift. The shift is the total left out so far, so the second is 60 and not 30.
  EXPECT_EQ(upload_.shifts[0].service_at, 30);
  EXPECT_EQ(upload_.shifts[0].shift, 30);
  EXPECT_EQ(upload_.shifts[1].service_at, 90);
  EXPECT_EQ(upload_.shifts[1].shift, 60);
  // A moment exactly at a shift's start takes that shift.
  EXPECT_EQ(shift_at(upload_.shifts, 30), 30);
  EXPECT_EQ(shift_at(upload_.shifts, 29.999), 0);
  EXPECT_EQ(upload_.chunk_index, 4u);
}

TEST_F(Upload, TheStartRequestCarriesTheOptionsAndTheRecoveryMark) {
  host_.change_settings([](Settings& s) {
    // Commas and line breaks both separate entries, spaces around an entry are trimmed, and the
    // empty one between the two line breaks is dropped.
    s.vocabulary = "alpha, beta\n\n  gamma  \n";
    // An unset language is sent as null rather than left out of the body.
    s.language = std::nullopt;
    s.accurate = true;
  });
  auto live = run_task(start_notes_session(host_, false));
  ASSERT_TRUE(live) << live.error().display();
  auto recovered = run_task(start_notes_session(host_, true));
  ASSERT_TRUE(recovered);
  const auto starts = standin_.requests("POST", "/v1/notes");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(
      starts[0].body,
      R"({"language":null,"vocabulary":["alpha","beta","gamma"],"cleanup":false,"accurate":true})");
  EXPECT_EQ(starts[0].header("x-vesko-recovery"), "");
  EXPECT_EQ(starts[1].header("x-vesko-recovery"), "1");
  EXPECT_TRUE(vocabulary_list("").empty());
  EXPECT_TRUE(vocabulary_list(" , \n").empty());
}

TEST_F(Upload, TheServiceIsWaitedForWhileRecordingAndThirtyMinutesAfterTheStop) {
  SessionReporter reporter(notes_);
  const service::ServiceError down{
      service::Unreachable{"connection failed", service::Unreachable::Why::connect}};
  reporter.wait_for_service(down);
  EXPECT_EQ(notes_.copy_state().error,
            "Can't send right now (Vesko can't reach the transcription service). Retrying…");
  // Two hours without an answer do not end the wait while stopped_at is unset, that is, while the
  // recording goes on.
  host_.clock_.advance(2h);
  reporter.wait_for_service(down);
  EXPECT_FALSE(notes_.waiting_stopped());

  // Stopped now: the outage began earlier, so the 30 minutes count from the stop.
  {
    std::lock_guard lock(notes_.stopped_mu);
    notes_.stopped_at = host_.clock_.now();
  }
  // The outage is now 2 hours 29 minutes old, but only 29 minutes have passed since the stop. One
  // more minute makes exactly 30, which is enough to give up.
  host_.clock_.advance(29min);
  reporter.wait_for_service(down);
  EXPECT_FALSE(notes_.waiting_stopped());
  host_.clock_.advance(1min);
  reporter.wait_for_service(down);
  EXPECT_TRUE(notes_.waiting_stopped());
  EXPECT_EQ(notes_.copy_state().error,
            "Couldn't reach the server for 30 minutes, so Vesko stopped waiting.");

  // An answer takes down only the retry message it answers: the give-up stays with the note.
  reporter.wait_for_service(std::nullopt);
  EXPECT_EQ(notes_.copy_state().error,
            "Couldn't reach the server for 30 minutes, so Vesko stopped waiting.");
  {
    std::lock_guard lock(notes_.unreachable_mu);
    EXPECT_FALSE(notes_.unreachable_since);
  }
  // A new outage puts the retry message in place of the give-up text, so the answer after it can
  // clear the error.
  reporter.wait_for_service(down);
  reporter.wait_for_service(std::nullopt);
  EXPECT_EQ(notes_.copy_state().error, std::nullopt);
}

}  // namespace
}  // namespace vesko::notes

// The shared client against the stand-in: identification headers, the reply check with its
// error mapping, transport failures and the address rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common/run_task.h"
#include "common/threads.h"
#include "service/api.h"
#include "service/device.h"
#include "service/http.h"
#include "service/service_error.h"
#include "standin.h"

namespace vesko::service {
namespace {

using standin::Reply;
using standin::Standin;
using ::testing::HasSubstr;
using testing::run_task;
using ::testing::StartsWith;
using testing::threads_named;

// EXPECT is used because ASSERT returns without a value and so can't stand in a function that
// gives one back.
std::shared_ptr<HttpClient> make_client(ClientOptions options = {}) {
  auto c = HttpClient::create(options);
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

// Sends one GET and blocks until its outcome is there. Without a limit the request's timeout stays
// empty and the client's own limit applies.
Outcome get(HttpClient& client, std::string url,
            std::optional<std::chrono::milliseconds> limit = {}) {
  Request r;
  r.url = std::move(url);
  r.timeout = limit;
  return run_task(client.send(std::move(r)));
}

// One reply and what check_reply must make of it. `kind` picks the assertions. `display` is
// compared with detail(), the technical text, and not with the sentence a person reads: in full
// for Unauth and Server, as a prefix for Unreach, and not at all for Ok.
struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  enum { Ok, Unauth, Server, Unreach } kind;
  std::string display;  // prefix for Unreach
  bool transient;
  // Compared for Server cases only; most leave it out, which means the error must carry no such
  // number.
  std::optional<std::int64_t> expected = std::nullopt;
};

TEST(ReplyCheck, MapsEveryKindOfReply) {
  // The edges of each rule stand side by side: 299 is a success and 300 is not, "unauthorized"
  // signs out and "Unauthorized" is an ordinary refusal, and an expected of 30 is kept while null
  // reads as absent.
  const ReplyCase cases[] = {
      {"success", 200, R"({"token":"t","username":"u"})", ReplyCase::Ok, "", false},
      {"last success status", 299, R"({"token":"t","username":"u"})", ReplyCase::Ok, "", false},
      {"unauthorized keeps its message", 401,
       R"({"error":"unauthorized","message":"Token expired."})", ReplyCase::Unauth,
       "signed out: Token expired.", false},
      {"code compared case-sensitively", 401, R"({"error":"Unauthorized","message":"No."})",
       ReplyCase::Server, "No.", false},
      {"html error page", 503, "<html><body>down</body></html>", ReplyCase::Server,
       "server returned 503 Service Unavailable", true},
      {"rate limit keeps expected", 429,
       R"({"error":"rate_limited","message":"Slow down.","expected":30})", ReplyCase::Server,
       "Slow down.", true, 30},
      {"null expected reads as absent", 503,
       R"({"error":"busy","message":"Busy.","expected":null})", ReplyCase::Server, "Busy.", true},
      {"permanent refusal", 400, R"({"error":"too_long","message":"Too long."})", ReplyCase::Server,
       "Too long.", false},
      {"error body without message", 500, R"({"error":"internal"})", ReplyCase::Server,
       "server returned 500 Internal Server Error", true},
      {"300 is not success", 300, "", ReplyCase::Server, "server returned 300 Multiple Choices",
       true},
      {"status without a phrase", 599, "", ReplyCase::Server,
       "server returned 599 <unknown status code>", true},
      {"empty success body", 200, "", ReplyCase::Unreach,
       "can't reach the server: bad response: ", true},
      {"success body of the wrong shape", 200, R"({"token":1,"username":"u"})", ReplyCase::Unreach,
       "can't reach the server: bad response: ", true},
  };
  Standin standin;
  auto client = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::json(c.status, c.body);
    if (c.body.starts_with("<")) reply.content_type = "text/html";
    // Every case queues its own reply on the same path and fetches it before the next is queued,
    // so replies can't be mixed up between cases.
    standin.queue("GET", "/auth/probe", reply);
    auto result = check_reply<Login>(get(*client, standin.url() + "/auth/probe"));
    if (c.kind == ReplyCase::Ok) {
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_EQ(result->token, "t");
      continue;
    }
    ASSERT_FALSE(result.ok());
    const ServiceError& e = result.error();
    EXPECT_EQ(is_transient_error(e), c.transient);
    switch (c.kind) {
      case ReplyCase::Unauth:
        EXPECT_TRUE(e.unauthorized());
        EXPECT_EQ(e.detail(), c.display);
        break;
      case ReplyCase::Server:
        ASSERT_NE(e.server(), nullptr);
        EXPECT_EQ(e.detail(), c.display);
        EXPECT_EQ(e.server()->expected, c.expected);
        // Text made up from the status goes with the code "http", whatever the body said:
        // {"error":"internal"} with status 500 has no message, so the whole body is set aside and
        // the code is "http", not "internal".
        if (c.display.starts_with("server returned")) {
          EXPECT_EQ(e.server()->error, "http");
        }
        break;
      // Only Unreach cases arrive here, since Ok cases have left the loop pass above. The prefix
      // is enough because the words of the JSON reader follow it.
      default:
        ASSERT_TRUE(std::holds_alternative<Unreachable>(e.kind));
        EXPECT_THAT(e.detail(), StartsWith(c.display));
    }
  }
}

// What a person reads: the service's own sentences pass through, lower-layer fragments become
// sentences that say what happened and what to do; the technical text stays for the log.
TEST(ServiceErrorText, FragmentsBecomeSentencesAndTheServicesOwnWordsStay) {
  using Why = Unreachable::Why;
  // What an unreadable error page is turned into. The cases below pair this same body with 503,
  // 429, 402 and 404, so they show that the sentence follows the status held beside the body and
  // not the "503" inside its text.
  const ErrorBody html{"http", "server returned 503 Service Unavailable", std::nullopt};
  // `display` is the full sentence with its advice; `reason` is the part that says what happened,
  // without advice or final full stop, so "Too long." becomes "Too long". Of the rate limit
  // messages only "Wait 30 seconds." is passed on: "Too many requests" lacks the full stop and
  // "too many requests." starts in lower case.
  const struct {
    const char* name;
    ServiceError error;
    std::string display;
    std::string reason;
  } cases[] = {
      {"service message",
       {ServerFailure{ErrorBody{"too_long", "Too long.", std::nullopt}}},
       "Too long.",
       "Too long"},
      {"unauthorized",
       {Unauthorized{"Device revoked"}},
       "You're signed out: Device revoked. Sign in again.",
       "You're signed out: Device revoked"},
      {"unauthorized without a message",
       {Unauthorized{""}},
       "You're signed out. Sign in again.",
       "You're signed out"},
      {"unreadable 503",
       {ServerFailure{html, 503}},
       "The transcription service isn't working right now (HTTP 503). Try again in a few minutes.",
       "The transcription service isn't working right now (HTTP 503)"},
      {"unreadable 429",
       {ServerFailure{html, 429}},
       "The transcription service is getting too many requests. Wait a minute and try again.",
       "The transcription service is getting too many requests"},
      {"rate limited in a bare phrase",
       {ServerFailure{ErrorBody{"rate_limited", "Too many requests", std::nullopt}}},
       "The transcription service is getting too many requests. Wait a minute and try again.",
       "The transcription service is getting too many requests"},
      {"rate limited in a fragment that ends in a full stop",
       {ServerFailure{ErrorBody{"rate_limited", "too many requests.", std::nullopt}}},
       "The transcription service is getting too many requests. Wait a minute and try again.",
       "The transcription service is getting too many requests"},
      {"rate limited in a sentence",
       {ServerFailure{ErrorBody{"rate_limited", "Wait 30 seconds.", std::nullopt}}},
       "Wait 30 seconds.",
       "Wait 30 seconds"},
      {"unreadable 402",
       {ServerFailure{html, 402}},
       "The transcription service refused the request for this account (HTTP 402). Check your "
       "account with the service, then try again.",
       "The transcription service refused the request for this account (HTTP 402)"},
      {"unreadable 404",
       {ServerFailure{html, 404}},
       "The transcription service couldn't handle the request (HTTP 404). Check the server "
       "address in Settings, or try again later.",
       "The transcription service couldn't handle the request (HTTP 404)"},
      {"connection failed",
       {Unreachable{"connection failed", Why::connect}},
       "Vesko can't reach the transcription service. Check your connection and try again.",
       "Vesko can't reach the transcription service"},
      {"timed out",
       {Unreachable{"timed out", Why::timeout}},
       "The transcription service took too long to answer. Check your connection and try again.",
       "The transcription service took too long to answer"},
      {"dropped",
       {Unreachable{"Recv failure: Connection reset by peer", Why::other}},
       "Vesko lost its connection to the transcription service. Check your connection and try "
       "again.",
       "Vesko lost its connection to the transcription service"},
      {"bad response",
       {Unreachable{"bad response: expected value", Why::bad_response}},
       "The transcription service sent a reply Vesko couldn't read. Try again; if it keeps "
       "happening, check the server address in Settings.",
       "The transcription service sent a reply Vesko couldn't read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.reason(), c.reason);
  }
  // The additional parentheses keep the macro from splitting its argument at the comma between the
  // braces.
  EXPECT_EQ((ServiceError{Unreachable{"bad response: x", Why::bad_response}}.detail()),
            "can't reach the server: bad response: x");
  EXPECT_EQ((ServiceError{ServerFailure{html, 503}}.detail()),
            "server returned 503 Service Unavailable");
}

TEST(ReplyCheck, UntypedFormPassesAnyValueOn) {
  Standin standin;
  standin.on("GET", "/v1/me", Reply::json(200, R"({"quota":{"used_seconds":60},"name":"Ana"})"));
  auto client = make_client();
  auto me = run_task(authorized_get_me(*client, standin.url(), "tok"));
  ASSERT_TRUE(me.ok());
  // Stops the test before the next line would follow a null pointer.
  ASSERT_NE(me->find("quota"), nullptr);
  EXPECT_EQ(me->find("quota")->find("used_seconds")->as_i64(), 60);
}

TEST(TransientErrors, FollowTheCode) {
  // No status is given here, so the code alone decides. The comparison is exact: "busy" may be
  // tried again, "Busy" may not, and neither may an empty code.
  for (const char* code : {"busy", "http", "upstream", "internal", "rate_limited"})
    EXPECT_TRUE(is_transient_error({ServerFailure{{code, "m", std::nullopt}}})) << code;
  for (const char* code : {"Busy", "too_short", "bad_credentials", ""})
    EXPECT_FALSE(is_transient_error({ServerFailure{{code, "m", std::nullopt}}})) << code;
  EXPECT_FALSE(is_transient_error({Unauthorized{"m"}}));
  // Even a reply that couldn't be read counts as passing, since it is a kind of Unreachable.
  EXPECT_TRUE(is_transient_error({Unreachable{"bad response: x"}}));
}

TEST(Client, EveryRequestCarriesTheIdentificationHeaders) {
  Standin standin;
  standin.on("POST", "/auth/login", Reply::json(200, R"({"token":"t","username":"u"})"));
  standin.on("GET", "/v1/me", Reply::json(200, "{}"));
  auto client = make_client();
  (void)run_task(post_login(*client, standin.url(), "u", "p", "box (linux)"));
  (void)run_task(authorized_get_me(*client, standin.url() + "//", "secret-token"));
  auto log = standin.requests();
  // ASSERT, because log[0] and log[1] are read below and must exist.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("x-vesko-app"), "0.9.0");
    EXPECT_EQ(r.header("user-agent"), "vesko/0.9.0");
  }
  // The login goes out before there is a token, so only the second request may carry one.
  EXPECT_EQ(log[0].header("authorization"), "");
  EXPECT_EQ(log[1].header("authorization"), "Bearer secret-token");
  // Every trailing "/" of the base goes, not only the last.
  EXPECT_EQ(log[1].target, "/v1/me");
}

TEST(Client, TimeOutsBoundTheWholeRequestAndARequestMaySetItsOwn) {
  Standin standin;
  Reply slow = Reply::json(200, R"({"token":"t","username":"u"})");
  // The delay of 600 ms lies between the two limits tried below: the client's 200 ms cut the first
  // request, and the 3 s the second sets for itself let the same reply arrive.
  slow.delay = std::chrono::milliseconds(600);
  standin.on("GET", "/slow", slow);
  // The first value can't be what ends the request, as 10 s is far longer than the delay; the 200
  // ms are the limit on the whole request.
  auto client = make_client({std::chrono::seconds(10), std::chrono::milliseconds(200)});

  auto cut = check_reply<Login>(get(*client, standin.url() + "/slow"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().detail(), "can't reach the server: timed out");

  auto longer = check_reply<Login>(get(*client, standin.url() + "/slow", std::chrono::seconds(3)));
  EXPECT_TRUE(longer.ok());
}

TEST(Client, TransportFailuresAreUnreachable) {
  auto client = make_client();
  std::string closed_port;
  {
    // Gives an address that was in use a moment ago and now refuses connections, without guessing
    // at a free port.
    Standin gone;
    closed_port = gone.url();
  }
  auto refused = check_reply_value(get(*client, closed_port + "/v1/me"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "can't reach the server: connection failed");
  EXPECT_EQ(refused.error().display(),
            "Vesko can't reach the transcription service. Check your connection and try again.");
  EXPECT_TRUE(is_transient_error(refused.error()));

  Standin standin;
  standin.on("GET", "/v1/me", Reply::dropped());
  auto dropped = check_reply_value(get(*client, standin.url() + "/v1/me"));
  ASSERT_FALSE(dropped.ok());
  // Only the prefix is fixed; what follows describes the broken connection in the words of the
  // lower layer and can differ between runs or systems.
  EXPECT_THAT(dropped.error().detail(), StartsWith("can't reach the server: "));
  EXPECT_TRUE(is_transient_error(dropped.error()));

  // A success whose body breaks off is a bad reply, not a missing one.
  Reply cut = Reply::json(200, R"({"token":"t","username":"u"})");
  // The status line says 200 but the body ends early. The status has arrived, so the failure is
  // reported as "bad response" and not as a lost connection.
  cut.cut_body = true;
  standin.on("GET", "/auth/cut", cut);
  auto broken = check_reply<Login>(get(*client, standin.url() + "/auth/cut"));
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error().detail(), StartsWith("can't reach the server: bad response: "));
}

TEST(Client, RedirectsAreNotFollowedSoTheTokenStaysWithItsHost) {
  // It is given no replies: its request log is all that counts, and it must stay empty, as
  // anything in it would mean that the client had followed the redirect.
  Standin elsewhere;
  Standin standin;
  auto client = make_client();
  for (int status : {301, 302, 307, 308}) {
    standin.queue("GET", "/v1/me", Reply::redirect(status, elsewhere.url() + "/v1/me"));
    auto me = run_task(authorized_get_me(*client, standin.url(), "secret-token"));
    ASSERT_FALSE(me.ok());
    // A redirect ends as an ordinary refusal that names its status, for example "server returned
    // 301 Moved Permanently".
    EXPECT_EQ(me.error().detail(), "server returned " + status_text(status));
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(Client, MultipartBodiesCarryFieldsAndFiles) {
  Standin standin;
  standin.on("POST", "/v1/transcribe", Reply::json(200, R"({"transcript":"hello"})"));
  auto client = make_client();
  Request r;
  r.method = "POST";
  r.url = standin.url() + "/v1/transcribe";
  // The length is passed because the data holds a zero byte, at which a plain C string would end:
  // four letters and two bytes make 6. The second part has neither a file name nor a content type,
  // which makes it a form field and not a file.
  r.body = std::vector<FormPart>{{"audio", std::string("RIFF\0\1", 6), "clip.wav", "audio/wav"},
                                 {"cleanup", "true", std::nullopt, std::nullopt}};
  auto reply = check_reply<Transcript>(run_task(client->send(std::move(r))));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->transcript, "hello");
  auto logged = standin.requests().at(0);
  EXPECT_THAT(logged.header("content-type"), StartsWith("multipart/form-data; boundary="));
  EXPECT_THAT(logged.body, HasSubstr("name=\"audio\"; filename=\"clip.wav\""));
  EXPECT_THAT(logged.body, HasSubstr(std::string("RIFF\0\1", 6)));
  // The blank line follows the name directly, so the field was sent without a file name or a
  // content type of its own.
  EXPECT_THAT(logged.body, HasSubstr("name=\"cleanup\"\r\n\r\ntrue"));
}

// A file part sent from shared bytes arrives as a copied one does, however many reads it takes.
TEST(Client, FilePartsFromSharedBytesArriveWhole) {
  Standin standin;
  standin.on("POST", "/v1/transcribe", Reply::json(200, R"({"transcript":"hello"})"));
  auto client = make_client();
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(300'000);
  // The values are taken modulo 256, so index 37 gives 259 - 256 = 3. As 7 and 256 share no
  // factor, the pattern runs through all 256 values before it repeats, zero and line ends
  // included, and bytes lost or sent twice shift what follows. A shift by a multiple of 256 would
  // show in the length, which the last check of the loop covers.
  for (std::size_t i = 0; i < bytes->size(); ++i) (*bytes)[i] = static_cast<std::uint8_t>(i * 7);
  const std::string want(bytes->begin(), bytes->end());
  for (bool shared : {false, true}) {
    Request r;
    r.method = "POST";
    r.url = standin.url() + "/v1/transcribe";
    // The first pass puts the data into the part itself; the second leaves that empty and hands
    // over the shared bytes. Both passes must produce the same data on the wire.
    FormPart audio{"audio", shared ? "" : want, "clip.wav", "audio/wav"};
    if (shared) audio.bytes = bytes;
    r.body = std::vector<FormPart>{audio, {"cleanup", "true", std::nullopt, std::nullopt}};
    auto reply = run_task(client->send(std::move(r)));
    ASSERT_TRUE(reply) << reply.error().text;
    // The log holds the requests of both passes, so the newest one is read.
    const std::string body = standin.requests().back().body;
    const auto at = body.find("filename=\"clip.wav\"");
    ASSERT_NE(at, std::string::npos) << shared;
    // The headers of a part end with an empty line, and the 4 skips its "\r\n\r\n", so `data` is
    // the index of the first byte of the file.
    const auto data = body.find("\r\n\r\n", at) + 4;
    EXPECT_EQ(body.compare(data, want.size(), want), 0) << shared;
    // The boundary line must begin right behind the last byte; one byte too many would move it
    // away from here.
    EXPECT_EQ(body.compare(data + want.size(), 4, "\r\n--"), 0) << shared << ": nothing more";
  }
}

// Requests the service holds open for a long time, sent by tasks of their own.
struct SlowRequests {
  std::vector<TaskHandle> tasks;
  // Shared with the tasks and not a plain member, because the destructor asks them to stop without
  // waiting: a task may still hold the counter when this object is gone.
  std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);

  SlowRequests(std::shared_ptr<HttpClient> client, const std::string& url, int count) {
    for (int i = 0; i < count; ++i) {
      // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps
      // copies of its parameters, while captures would stay in the lambda object, which dies at
      // the end of this loop pass with the task still running.
      auto one = [](std::shared_ptr<HttpClient> c, std::string u,
                    std::shared_ptr<std::atomic<int>> n) -> Task<void> {
        Request r;
        r.url = std::move(u);
        (void)co_await c->send(std::move(r));
        // Reached when send() gives an outcome, be it a reply or a failure. A task stopped while
        // it waits doesn't get here, so the counter remains at 0 in the tests that stop their
        // tasks.
        ++*n;
      };
      tasks.push_back(spawn(one(client, url, answered), "slow-request"));
    }
  }
  ~SlowRequests() {
    for (auto& t : tasks) t.request_stop();
  }
};

// Asks `done` before it looks at the clock, so a condition that already holds succeeds at once,
// and one that comes true during the last sleep still counts.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Client, ARequestStartsAtOnceWhileFiftyOthersWait) {
  Standin standin;
  standin.on("GET", "/slow", Reply::late(std::chrono::seconds(20)));
  standin.on("GET", "/v1/me", Reply::json(200, R"({"name":"Ana"})"));
  auto client = make_client();
  SlowRequests slow(client, standin.url() + "/slow", 50);
  // The quick request may start only once all 50 have reached the service; otherwise it could
  // overtake them and the test would prove nothing.
  ASSERT_TRUE(standin.wait_for("GET", "/slow", 50));

  // Answered while every slow one is still open: nothing waits behind them.
  auto me = run_task(authorized_get_me(*client, standin.url(), "tok"));
  ASSERT_TRUE(me.ok()) << me.error().display();
  // With none of the slow ones answered, the quick reply can't have come from a place that one of
  // them had freed.
  EXPECT_EQ(*slow.answered, 0);
  EXPECT_EQ(client->in_flight(), 50u);

  // Each keeps its own limit, too: a short one is cut on time among the long ones.
  auto cut = get(*client, standin.url() + "/slow", std::chrono::milliseconds(300));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, TransportError::Kind::Timeout);
}

TEST(Client, ACancelledSendEndsItsTransferAtOnce) {
  Standin standin;
  standin.on("GET", "/slow", Reply::late(std::chrono::seconds(20)));
  auto client = make_client();
  {
    SlowRequests slow(client, standin.url() + "/slow", 8);
    ASSERT_TRUE(standin.wait_for("GET", "/slow", 8));
    EXPECT_EQ(client->in_flight(), 8u);
    for (auto& t : slow.tasks) t.request_stop();
    // The 5 s allowed here are shorter than the 20 s the service takes, so the count can fall to
    // zero in time only because the transfers were cut, not because they were answered.
    EXPECT_TRUE(wait_until([&] { return client->in_flight() == 0; }, std::chrono::seconds(5)));
    // The end of a transfer and the end of its task are separate events, so the tasks get a wait
    // of their own before the counter is read.
    EXPECT_TRUE(wait_until([&] {
      return std::all_of(slow.tasks.begin(), slow.tasks.end(), [](auto& t) { return t.done(); });
    }));
    EXPECT_EQ(*slow.answered, 0);
  }

  // The loser of a race goes the same way: its wait ends and so does its transfer.
  using namespace asio::experimental::awaitable_operators;
  auto raced = [](std::shared_ptr<HttpClient> c, std::string url) -> Task<std::size_t> {
    Request r;
    r.url = std::move(url);
    auto sending = c->send(std::move(r));
    auto limit = sleep_for(std::chrono::milliseconds(100));
    // The operator finishes with the first side that succeeds and cancels the other. The index
    // tells which it was: 0 for the request, 1 for the sleep. With 100 ms against 20 s it has to
    // be 1.
    auto winner = co_await (std::move(sending) || std::move(limit));
    co_return winner.index();
  };
  EXPECT_EQ(run_task(raced(client, standin.url() + "/slow")), 1u);
  // Cancelling the losing side must reach the transfer itself; a request left open would hold the
  // count at 1 until the service answered.
  EXPECT_TRUE(wait_until([&] { return client->in_flight() == 0; }, std::chrono::seconds(5)));

  // The client keeps working after its transfers were cut.
  standin.on("GET", "/v1/me", Reply::json(200, "{}"));
  EXPECT_TRUE(run_task(authorized_get_me(*client, standin.url(), "tok")).ok());
}

TEST(Client, EndingTheClientEndsItsTransfers) {
  Standin standin;
  standin.on("GET", "/slow", Reply::late(std::chrono::seconds(20)));
  auto client = make_client();
  auto outcome = std::make_shared<std::promise<Outcome>>();
  auto ended = outcome->get_future();
  // The task takes a plain pointer on purpose: a shared one would keep the client alive, and the
  // reset below would end nothing.
  auto one = [](HttpClient* c, std::string url,
                std::shared_ptr<std::promise<Outcome>> out) -> Task<void> {
    Request r;
    r.url = std::move(url);
    out->set_value(co_await c->send(std::move(r)));
  };
  spawn(one(client.get(), standin.url() + "/slow", outcome));
  // The reset has to hit a transfer that is under way, so the test waits until the service has the
  // request.
  ASSERT_TRUE(standin.wait_for("GET", "/slow", 1));
  client.reset();
  // The outcome must come within 10 s, half the time the service takes to reply, so it is the end
  // of the client that delivers it. The waiting task gets an error and isn't left hanging.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto got = ended.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, TransportError::Kind::Other);
}

// An executor that runs work on io() until it is told to drop it, as one whose loop has
// ended does: what it is given is destroyed there and then, on the thread that gave it.
struct DroppingExecutor {
  // Copies of the executor share the flag through its pointer, so setting it once in the test
  // reaches the copies that Asio holds.
  asio::io_context* context;
  std::shared_ptr<std::atomic<bool>> dropping;

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *context; }
  // States that execute() doesn't run work before it returns, which holds because it posts. Asio
  // asks for this property when it stores the executor in its general executor type, and a request
  // for it can simply return the same executor.
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  DroppingExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  template <class F>
  void execute(F f) const {
    // When dropping, `f` is destroyed as execute() returns. It owns the suspended coroutine, so
    // the coroutine's locals are destroyed with it, on the calling thread.
    if (!dropping->load()) asio::post(context->get_executor(), std::move(f));
  }
  bool operator==(const DroppingExecutor& other) const noexcept {
    return context == other.context && dropping == other.dropping;
  }
  bool operator!=(const DroppingExecutor& other) const noexcept { return !(*this == other); }
};

// A listener that takes one connection and closes it when told: the reply ends when the test
// wants it to.
struct HeldConnection {
  // A descriptor of -1 means not open, and the destructor closes only the others.
  int listener = -1;
  int connection = -1;
  std::uint16_t port = 0;
  HeldConnection() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero, so the system picks a free one on the loopback address, and
    // getsockname() reads back which. If any step fails, `port` stays 0, which the test checks
    // before it goes on.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
  }
  bool accept_one() {
    pollfd p{listener, POLLIN, 0};
    // The wait is limited to 10 s, so a connection that doesn't come fails the test and doesn't
    // block it in accept().
    if (::poll(&p, 1, 10'000) != 1) return false;
    connection = ::accept(listener, nullptr, nullptr);
    return connection >= 0;
  }
  // The member is set back to -1 so that the destructor doesn't close the same number again, which
  // might belong to another descriptor by then.
  void close_connection() { ::close(std::exchange(connection, -1)); }
  ~HeldConnection() {
    if (connection >= 0) ::close(connection);
    if (listener >= 0) ::close(listener);
  }
};

// The task that holds the client's last reference is destroyed on the network thread when its
// executor drops the outcome: the client ends there, inside the completion, and the network
// thread must return into a loop that is still whole (the sanitizer build sees it if not).
TEST(Client, TheLastReferenceMayDropOnTheNetworkThread) {
  HeldConnection server;
  ASSERT_NE(server.port, 0);
  auto client = make_client();
  auto ended = std::make_shared<std::promise<void>>();
  auto client_gone = ended->get_future();
  struct LastReference {
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<std::promise<void>> ended;
    ~LastReference() {
      // The client is let go before the promise is fulfilled. Left to the members' own destruction
      // it would go after this body, and the test could see the signal while the client was still
      // alive.
      client.reset();
      ended->set_value();
    }
  };
  auto one = [](std::shared_ptr<HttpClient> c, std::string url,
                std::shared_ptr<std::promise<void>> ended) -> Task<void> {
    // Both parameters are moved into the local, so the coroutine holds one reference to the client
    // and not two, and it goes when `last` is destroyed.
    LastReference last{std::move(c), std::move(ended)};
    Request r;
    r.url = std::move(url);
    (void)co_await last.client->send(std::move(r));
  };
  auto dropping = std::make_shared<std::atomic<bool>>(false);
  // The flag is still false, so the task starts on io() in the usual way and gets as far as
  // waiting for the reply.
  asio::co_spawn(DroppingExecutor{&io(), dropping},
                 one(client, "http://127.0.0.1:" + std::to_string(server.port) + "/held", ended),
                 asio::detached);
  ASSERT_TRUE(server.accept_one());
  // The connection alone doesn't show that the test may go on; the client must also count the
  // transfer before its last outside reference is given up.
  ASSERT_TRUE(wait_until([&] { return client->in_flight() == 1; }));
  ASSERT_EQ(threads_named("vesko-net"), 1);
  // From here the suspended task holds the last reference. The flag is set next and the connection
  // closed after that: in another order the outcome could still be posted to io(), and the client
  // would end there and not on the network thread.
  client.reset();
  dropping->store(true);
  server.close_connection();

  ASSERT_EQ(client_gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The client was destroyed on this very thread, which still has to return from the completion
  // and leave its loop, so its end is waited for and not expected at once.
  EXPECT_TRUE(wait_until([] { return threads_named("vesko-net") == 0; }))
      << "the network thread ends after its client";
}

TEST(TransportAddress, PlainHttpOnlyForThisComputer) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.vesko.app/v1/me", true},
      {"http://127.0.0.1:8080/v1/me", true},
      {"http://127.9.8.7/", true},
      {"http://localhost:3000", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:9000/x", true},
      {"ws://127.0.0.1:1/v1/stream", true},
      {"wss://api.vesko.app/v1/stream", true},
      {"http://api.vesko.app/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://10.0.0.1/", false},
      {"ws://api.vesko.app/v1/stream", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(check_transport_address(url).ok(), allowed) << url;
}

TEST(TransportAddress, RefusedAddressesSendNothing) {
  auto client = make_client();
  auto r = check_reply_value(get(*client, "http://vesko.invalid/v1/me"));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().display(), HasSubstr("https://"));
}

TEST(DeviceName, TakesTheFirstPresentSource) {
  struct Case {
    // The sources in the order they are asked. An absent value hands the search on to the next,
    // while an empty or blank one is present and ends it with "desktop".
    std::optional<std::string> hostname, file, computername;
    std::string name;
  };
  const Case cases[] = {
      {"  box-1 \n", "file-host", "WIN", "box-1"},
      {std::nullopt, "file-host\n", "WIN", "file-host"},
      {std::nullopt, std::nullopt, "OFFICE-PC", "OFFICE-PC"},
      // A present but blank source ends the search.
      {"   ", "file-host", "WIN", "desktop"},
      {std::nullopt, "\n", "WIN", "desktop"},
      {std::nullopt, std::nullopt, std::nullopt, "desktop"},
      // Text that isn't valid UTF-8 counts as absent.
      {std::string("\xff\xfe"), "file-host", "WIN", "file-host"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(device_name(NameSources{c.hostname, c.file, c.computername}), c.name);
  // The label sent at login is the device name with the platform behind it in parentheses.
  EXPECT_EQ(device_label(NameSources{"OFFICE-PC", std::nullopt, "OFFICE-PC"}), "OFFICE-PC (linux)");
}

}  // namespace
}  // namespace vesko::service

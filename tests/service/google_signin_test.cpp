// Google sign-in: the pure pieces (callback reading, the consent address, the page, PKCE) and
// whole sign-ins against the stand-in, with a scripted browser that visits the loopback listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/markup.h"
#include "platform/open.h"
#include "service/account.h"
#include "service/api.h"
#include "service/google_signin.h"
#include "service/pkce.h"
#include "standin.h"
#include "support/fake_account.h"
#include "common/run_task.h"

namespace vesko::service {
namespace {

using standin::Reply;
using standin::Standin;
using ::testing::HasSubstr;
using testing::run_task;
using ::testing::StartsWith;

// --- pure pieces ---------------------------------------------------------------------------

TEST(ParseCallback, ReadsCodeStateAndError) {
  // The `code` field counts just for rows of kind Code; the Denied and Ignored rows leave it at
  // its empty default and nothing reads it.
  struct Case {
    const char* target;
    enum { Code, Denied, Ignored } kind;
    const char* code = "";
  };
  // In "a%2Bb+c%2" the escape %2B gives a plus sign, the bare plus gives a space, and the cut-off
  // %2 at the end stays as written, so the code is "a+b c%2". An error wins over a code in the
  // same address, and an empty code is ignored like a missing one.
  const Case cases[] = {
      {"/?code=abc&state=S", Case::Code, "abc"},
      {"/?state=S&code=a%2Bb+c%2", Case::Code, "a+b c%2"},
      {"/?code=first&code=second&state=S", Case::Code, "second"},
      {"/?state=other&state=S&code=x", Case::Code, "x"},  // the last state decides
      {"/?state=S&code=x&state=other", Case::Ignored},
      {"/?state=S&error=access_denied", Case::Denied},
      {"/?state=S&error=access_denied&code=x", Case::Denied},
      {"/?state=S&code=", Case::Ignored},
      {"/?state=WRONG&code=x", Case::Ignored},
      {"/?state=WRONG&error=access_denied", Case::Ignored},
      {"/favicon.ico", Case::Ignored},
      {"/", Case::Ignored},
      {"/callback?state=S&code=x", Case::Ignored},
      {"/?code&state=S", Case::Ignored},      // pieces without "=" are not parameters
      {"/?%63ode=x&state=S", Case::Ignored},  // names are not decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = parse_callback(c.target, "S");
    switch (c.kind) {
      case Case::Code:
        // The assertion has to stop the test here, because std::get throws when the variant holds
        // another alternative.
        ASSERT_TRUE(std::holds_alternative<CallbackCode>(r));
        EXPECT_EQ(std::get<CallbackCode>(r).code, c.code);
        break;
      case Case::Denied:
        EXPECT_TRUE(std::holds_alternative<CallbackDenied>(r));
        break;
      case Case::Ignored:
        EXPECT_TRUE(std::holds_alternative<CallbackIgnored>(r));
    }
  }
}

// The sign-in address already has a query, so the parameters are joined on with "&" and hl=en
// stays in front. The space in "cid 1" becomes a plus, and the colons and slashes of the redirect
// address become %3A and %2F.
TEST(GoogleAuthUrl, AppendsTheParametersFormEncoded) {
  auto url = google_auth_url("https://accounts.example/o/auth?hl=en", "cid 1",
                             "http://127.0.0.1:5000/", "CH", "ST");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url,
            "https://accounts.example/o/auth?hl=en&client_id=cid+1"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F&response_type=code&scope=openid+email"
            "&code_challenge=CH&code_challenge_method=S256&state=ST&prompt=select_account");

  // An address that can be read but isn't https gets a fixed text. One that can't be read at all
  // gets the same words followed by a reason, of which just the prefix is checked.
  auto plain = google_auth_url("http://accounts.example/auth", "c", "r", "ch", "st");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "bad sign-in address");
  auto unreadable = google_auth_url("::not a url", "c", "r", "ch", "st");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_THAT(unreadable.error(), StartsWith("bad sign-in address: "));
}

// The title goes into the page twice, in the title element and in the heading, and is escaped in
// both. Double quotes are escaped but the apostrophe is kept. The page is compared whole, so a
// change to its styles has to be made here as well.
TEST(SigninPage, EscapesTitleAndMessage) {
  EXPECT_EQ(
      signin_page("A & <B>", "say \"hi\" it's"),
      "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
      "<title>A &amp; &lt;B&gt;</title><style>body{font:16px system-ui,sans-serif;display:grid;"
      "place-items:center;min-height:90vh;margin:0;background:#f6f4ef;color:#1d2433}main{max-"
      "width:28rem;padding:2rem;text-align:center}h1{font-size:1.4rem}@media(prefers-color-"
      "scheme:dark){body{background:#14171f;color:#e8e6e1}}</style><main><h1>A &amp; &lt;B&gt;"
      "</h1><p>say &quot;hi&quot; it's</p></main>");
}

TEST(Pkce, VerifierChallengeAndState) {
  // The encoding has no "=" padding, so one, two and three bytes give two, three and four
  // characters. The bytes FB FF split into the six-bit values 62, 63 and 60, which are "-", "_"
  // and "8": the two characters in which this alphabet differs from plain base64, and a digit.
  EXPECT_EQ(base64url(""), "");
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foo"), "Zm9v");
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
  // The example pair of the PKCE standard.
  EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto verifier = make_verifier();
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // A SHA-256 digest has 32 bytes, which make 43 characters without padding, whatever the length
  // of the verifier.
  EXPECT_EQ(challenge_of(verifier).size(), 43u);
  EXPECT_EQ(make_state().size(), 32u);
  // Two states made one after the other must differ, since the state is what ties a callback to
  // its own sign-in.
  EXPECT_NE(make_state(), make_state());
}

// --- whole sign-ins --------------------------------------------------------------------------

std::string query_value(const std::string& url, const std::string& name) {
  // The separator in front and the "=" behind keep the name from matching part of a longer one:
  // "code_challenge" doesn't hit "code_challenge_method". The "?" form finds the first parameter
  // of the query. A missing name gives an empty string.
  auto at = url.find("&" + name + "=");
  if (at == std::string::npos) at = url.find("?" + name + "=");
  if (at == std::string::npos) return "";
  // The two extra characters are the separator and the "=".
  auto start = at + name.size() + 2;
  // For the last parameter there is no further "&": find gives npos, the length comes out far too
  // large, and substr cuts it at the end of the string.
  auto value = url.substr(start, url.find('&', start) - start);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A percent sign is decoded when two characters follow it, so "%3A" becomes ":", and a percent
    // sign too near the end is copied as it is. The two characters must start with a hex digit, or
    // stoi throws.
    if (value[i] == '%' && i + 2 < value.size()) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i] == '+' ? ' ' : value[i];
    }
  }
  return out;
}

// What the browser sends to the listener; "{state}" stands for the sign-in's state and
// "{callback}" for the path and query that the consent step sent the browser back to. An
// empty request connects and says nothing.
struct Visit {
  std::string request;
};

// Opens nothing: records the address and then, on a thread of its own, makes the visits in
// order, each on a new connection, and keeps what the listener answered.
class ScriptedBrowser final : public platform::Opener {
 public:
  // The browsing thread reads these without the lock, so a test sets them before the sign-in that
  // opens the browser starts.
  std::vector<Visit> visits;
  // When this is set, open() fails with the text and makes no visits, though the address is still
  // recorded.
  std::optional<std::string> error;
  // The consent step at Google: from the consent address to the address the browser is sent
  // back to.
  std::function<Result<std::string>(const std::string&)> consent;

  // The thread works on this object's members, and destroying a std::thread that is still joinable
  // ends the program, so it is joined first. The join lasts until the listener has closed the last
  // connection.
  ~ScriptedBrowser() override {
    if (thread_.joinable()) thread_.join();
  }

  // Returns before the visits are made: a visit waits for the listener's answer, and the sign-in
  // that called open() has to go on to give it.
  Status open(std::string_view target) override {
    {
      // The lock covers just the recording, so that a test woken in wait_opened() can read the
      // address at once.
      std::lock_guard lock(mu_);
      opened_.emplace_back(target);
    }
    cv_.notify_all();
    if (error) return err(*error);
    // The thread gets its own copy, since the view may point at text that is gone once open() has
    // returned.
    std::string url(target);
    // Assigning to a thread that is still joinable ends the program, so the visits of an earlier
    // sign-in are waited for before the new ones start.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, url] { browse(url); });
    return {};
  }

  // Gives the answers collected since the browser was made, not just those of the last sign-in.
  // After ten seconds it returns what there is, so callers check the size before they index.
  std::vector<std::string> wait_answers(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
    return answers_;
  }
  std::size_t opened_count() {
    std::lock_guard lock(mu_);
    return opened_.size();
  }
  // Counts from one: wait_opened(2) gives the address of the second opening. An empty string means
  // that it didn't happen within ten seconds.
  std::string wait_opened(std::size_t count = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_.size() >= count; });
    return opened_.size() >= count ? opened_[count - 1] : "";
  }

 private:
  void browse(const std::string& url) {
    std::string redirect = query_value(url, "redirect_uri");
    std::string state = query_value(url, "state");
    auto port = static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    std::string callback;
    if (consent) {
      auto back = consent(url);
      callback = back.ok() ? back->substr(back->find('/', std::string("http://").size()))
                           : "/consent-failed";
      EXPECT_TRUE(back.ok()) << back.error();
    }
    for (const auto& v : visits) {
      std::string request = v.request;
      // The numbers 7 and 10 are the lengths of the two placeholders. Just the first occurrence of
      // each is replaced, which is enough for the requests written here.
      if (auto at = request.find("{state}"); at != std::string::npos) request.replace(at, 7, state);
      if (auto at = request.find("{callback}"); at != std::string::npos)
        request.replace(at, 10, callback);
      boost::asio::io_context context;
      boost::asio::ip::tcp::socket socket(context);
      boost::system::error_code ec;
      // Failures from here on land in `ec` and aren't reported: a visit that can't connect shows
      // up as an empty answer.
      socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
      if (!request.empty()) boost::asio::write(socket, boost::asio::buffer(request), ec);
      std::string answer;
      // Reads until the listener closes the connection, so the next visit starts after this one
      // has been answered or dropped. The end of the stream is reported through `ec` as well.
      boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
      // Taken after the blocking read, so that a test waiting for answers or addresses isn't held
      // up by a slow listener.
      std::lock_guard lock(mu_);
      answers_.push_back(answer);
      cv_.notify_all();
    }
  }

  // Guards `opened_` and `answers_`, which the sign-in, the browsing thread and the test all
  // touch.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  std::vector<std::string> answers_;
  std::thread thread_;
};

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Connects `socket` to the listener of the sign-in that opened `opened`; the error, if any.
boost::system::error_code connect_to_listener(const std::string& opened,
                                              boost::asio::ip::tcp::socket& socket) {
  std::string redirect = query_value(opened, "redirect_uri");
  auto port = static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  boost::system::error_code ec;
  // The form with an error code reports a closed listener as a value instead of throwing; the
  // callers test it as true for "couldn't connect".
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  return ec;
}

class GoogleSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin.on("GET", "/auth/google/config",
               Reply::json(200, R"({"enabled":true,"desktop_client_id":"desk-id",)"
                                R"("auth_url":"https://accounts.example/o/auth"})"));
  }

  // Runs the sign-in on another thread, so the test can cancel it or visit its listener meanwhile.
  // The future of std::async waits in its destructor, so a test that stops early still waits for
  // the sign-in before the fixture it uses goes away.
  std::future<Result<Login>> start(GoogleTimeouts timeouts = {}) {
    return std::async(std::launch::async, [this, timeouts] {
      // The address is passed with a slash at its end, and the exchange must still arrive at
      // "/auth/google" without a doubled one.
      return run_task(google_sign_in(*client, standin.url() + "/", browser, timeouts));
    });
  }

  std::shared_ptr<HttpClient> client = HttpClient::create().value();
  Standin standin;
  ScriptedBrowser browser;
};

TEST_F(GoogleSignInTest, StrayRequestsAreAnsweredNotFoundUntilTheCallbackComes) {
  standin.on("POST", "/auth/google", Reply::json(200, R"({"token":"g-tok","username":"<ana>"})"));
  // In order: a path that isn't the callback, a state from elsewhere, an empty code, a method
  // other than GET, and the real callback. The sign-in has to outlast the first four.
  browser.visits = {{get("/favicon.ico")},
                    {get("/?state=stale&code=old")},
                    {get("/?state={state}&code=")},
                    {"POST /?state={state}&code=x HTTP/1.1\r\n\r\n"},
                    {get("/?code=4%2F0A+b&state={state}")}};
  auto result = start().get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->token, "g-tok");

  // The sign-in can return before the browser has stored the last answer, so the answers are
  // waited for separately.
  auto answers = browser.wait_answers(5);
  ASSERT_EQ(answers.size(), 5u);
  for (int i : {0, 1, 2}) {
    // The reason phrase is "OK" even for a 404; the number is what carries the meaning.
    EXPECT_THAT(answers[i], StartsWith("HTTP/1.1 404 OK\r\n")) << i;
    EXPECT_THAT(answers[i], HasSubstr("<title>Not found</title>"));
  }
  EXPECT_EQ(answers[3], "");  // not a GET: dropped without a reply
  // The page is built from the plain name, because signin_page() does the escaping itself; the
  // expectation further down shows that it did.
  std::string page =
      signin_page("You're signed in to Vesko", "Signed in as <ana>. You can close this tab.");
  EXPECT_EQ(answers[4],
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(page.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
  EXPECT_THAT(page, HasSubstr("Signed in as &lt;ana&gt;."));

  // The exchange carries the code decoded, the verifier behind the challenge, and no token.
  std::string opened = browser.wait_opened();
  EXPECT_THAT(opened, StartsWith("https://accounts.example/o/auth?client_id=desk-id&redirect_uri="
                                 "http%3A%2F%2F127.0.0.1%3A"));
  // The exchange is the last request of a sign-in, after the one for the settings, so it is at the
  // back.
  auto exchange = standin.requests().back();
  EXPECT_EQ(exchange.target, "/auth/google");
  EXPECT_EQ(exchange.header("authorization"), "");
  auto body = json::parse<json::Value>(exchange.body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body->find("code")->as_string(), "4/0A b");
  // Hashing the verifier that was sent must give the challenge that was in the opened address, or
  // the two don't belong together.
  EXPECT_EQ(challenge_of(*body->find("code_verifier")->as_string()),
            query_value(opened, "code_challenge"));
  EXPECT_EQ(*body->find("redirect_uri")->as_string(), query_value(opened, "redirect_uri"));
  // These three checks fix the order of the fields in the body. Of the device just its presence as
  // a string is checked, not its value.
  EXPECT_THAT(exchange.body, StartsWith(R"({"code":)"));
  EXPECT_THAT(exchange.body, HasSubstr(R"(","code_verifier":")"));
  EXPECT_THAT(exchange.body, HasSubstr(R"(","device":")"));
}

TEST_F(GoogleSignInTest, DeniedAtGoogleEndsCancelled) {
  // The refusal carries the right state; without it the request would be ignored like other strays
  // and the sign-in would go on waiting.
  browser.visits = {{get("/?error=access_denied&state={state}")}};
  auto result = start().get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Google sign-in was cancelled.");
  EXPECT_THAT(browser.wait_answers(1).at(0),
              HasSubstr("<h1>Sign-in cancelled</h1><p>You can close this tab.</p>"));
}

TEST_F(GoogleSignInTest, ARefusedCodeIsToldInTheBrowserAndTheApplication) {
  const std::pair<Reply, std::string> cases[] = {
      {Reply::error(403, "google_not_linked", "Not linked."),
       "This Google account isn't set up for Vesko yet. Ask whoever invited you to add it."},
      {Reply::error(400, "bad_code", "The code expired."), "The code expired."},
      {Reply::error(401, "unauthorized", "No."), "You're signed out: No. Sign in again."},
  };
  // One browser serves all the cases and its answers pile up, so the third case waits for three
  // answers and looks at the last.
  std::size_t visits = 0;
  for (const auto& [reply, text] : cases) {
    standin.queue("POST", "/auth/google", reply);
    browser.visits = {{get("/?state={state}&code=c")}};
    auto result = start().get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text);
    auto answers = browser.wait_answers(++visits);
    ASSERT_EQ(answers.size(), visits);
    EXPECT_THAT(answers.back(), HasSubstr("<h1>Vesko couldn't sign you in</h1>"));
    // The browser shows the same text as the result, with markup escaped in the way that
    // signin_page() does it.
    EXPECT_THAT(answers.back(), HasSubstr("<p>" + escape_markup(text, Quotes::escaped) + "</p>"));
  }
}

TEST_F(GoogleSignInTest, AQuietClientIsDroppedAndTheNextOneServed) {
  standin.on("POST", "/auth/google", Reply::json(200, R"({"token":"t","username":"u"})"));
  // The first visit connects and sends nothing, and the browser makes the second one when that
  // connection is closed. Without the read limit set below, the callback would have to wait for
  // the default one.
  browser.visits = {{""}, {get("/?state={state}&code=c")}};
  GoogleTimeouts t;
  t.read = std::chrono::milliseconds(200);
  auto result = start(t).get();
  ASSERT_TRUE(result.ok()) << result.error();
  auto answers = browser.wait_answers(2);
  EXPECT_EQ(answers[0], "");
}

TEST_F(GoogleSignInTest, CancelEndsTheWaitAndClosesTheListener) {
  cancel_google_sign_in();  // nothing waits: nothing happens
  auto pending = start();
  // The address shows that the sign-in is under way. A cancel sent before that could find nothing
  // to end, and the sign-in would then wait out its full time.
  std::string opened = browser.wait_opened();
  ASSERT_FALSE(opened.empty());
  cancel_google_sign_in();
  auto result = pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Google sign-in was cancelled.");

  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  // An error is the wanted outcome here: the port must no longer accept connections once the
  // sign-in has ended.
  EXPECT_TRUE(connect_to_listener(opened, socket)) << "the listener is still open";
}

TEST_F(GoogleSignInTest, ANewSignInCancelsTheOneThatWaits) {
  standin.on("POST", "/auth/google", Reply::json(200, R"({"token":"g-tok","username":"ana"})"));
  auto first = start();
  browser.wait_opened(1);
  auto second = start();
  // Both sign-ins share the browser, so the second address belongs to the second one and holds its
  // port and state.
  const std::string opened = browser.wait_opened(2);
  ASSERT_FALSE(opened.empty());
  // Nobody calls cancel_google_sign_in() here: the start of the second sign-in alone has to end
  // the first.
  auto result = first.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Google sign-in was cancelled.");

  // The new one still waits: its callback signs in.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  ASSERT_FALSE(connect_to_listener(opened, socket)) << "the new sign-in's listener is closed";
  boost::system::error_code ec;
  // The test plays the browser itself, with the state taken from the second address. The answer
  // isn't read, since the result of the sign-in is what counts.
  boost::asio::write(
      socket, boost::asio::buffer(get("/?code=c&state=" + query_value(opened, "state"))), ec);
  auto signed_in = second.get();
  ASSERT_TRUE(signed_in.ok()) << signed_in.error();
  EXPECT_EQ(signed_in->token, "g-tok");
}

TEST_F(GoogleSignInTest, NoCallbackInTimeEndsTimedOut) {
  GoogleTimeouts t;
  // The browser has no visits, so the shortened wait is what ends the sign-in.
  t.wait = std::chrono::milliseconds(300);
  auto result = start(t).get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Google sign-in timed out. Try again.");
}

TEST(GoogleSignInEndToEnd, TheServiceChecksTheVerifierAgainstTheChallenge) {
  struct Case {
    const char* name;
    bool tamper;  // the consent step sees another challenge than the program made
    std::string error;
  };
  const Case cases[] = {
      {"the program's own challenge", false, ""},
      {"a challenge swapped on the way", true, "The code verifier doesn't match the challenge."},
  };
  Standin standin;  // with its own Google settings and code exchange
  auto client = HttpClient::create().value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBrowser browser;
    browser.consent = [&](const std::string& url) {
      std::string seen = url;
      if (c.tamper) {
        // The 43 characters are the length of a challenge, so the swap leaves the rest of the
        // address in place. The service then stores a challenge that the program's verifier can't
        // match.
        auto at = seen.find("code_challenge=") + std::string("code_challenge=").size();
        seen.replace(at, 43, std::string(43, 'A'));
      }
      return standin.google_consent(seen);
    };
    browser.visits = {{get("/favicon.ico")}, {get("{callback}")}};
    auto result = run_task(google_sign_in(*client, standin.url(), browser));
    // The browser is new for each case, so the count starts at zero: the favicon first, then the
    // callback.
    auto answers = browser.wait_answers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_THAT(answers[0], StartsWith("HTTP/1.1 404 OK\r\n"));
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result->username, standin::kUsername);
      EXPECT_THAT(answers[1], HasSubstr("<h1>You're signed in to Vesko</h1>"));
      // The token the exchange gave is one the service takes.
      auto me = run_task(authorized_get_me(*client, standin.url(), result->token));
      EXPECT_TRUE(me.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_THAT(answers[1], HasSubstr("<p>" + c.error + "</p>"));
    }
  }
}

TEST(GoogleSignInSetup, FailuresBeforeTheBrowserOpens) {
  struct Case {
    Reply config;
    std::string text;  // prefix
  };
  // A missing client id or a null address counts as no offer, even with "enabled" set. The last
  // two rows leave "enabled" out and still get as far as the check of the address, so its absence
  // alone isn't a refusal.
  const Case cases[] = {
      {Reply::error(404, "not_found", "No."), "This server doesn't offer Google sign-in."},
      {Reply::json(200, R"({"enabled":true,"auth_url":"https://a.example/auth"})"),
       "This server doesn't offer Google sign-in."},
      {Reply::json(200, R"({"enabled":true,"desktop_client_id":"d","auth_url":null})"),
       "This server doesn't offer Google sign-in."},
      {Reply::error(500, "internal", "Down for now."), "Down for now."},
      {Reply::json(200, R"({"desktop_client_id":"d","auth_url":"http://a.example/auth"})"),
       "bad sign-in address"},
      {Reply::json(200, R"({"desktop_client_id":"d","auth_url":"::nope"})"),
       "bad sign-in address: "},
  };
  Standin standin;
  auto client = HttpClient::create().value();
  for (const auto& c : cases) {
    ScriptedBrowser browser;
    standin.queue("GET", "/auth/google/config", c.config);
    auto result = run_task(google_sign_in(*client, standin.url(), browser));
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(c.text));
    EXPECT_EQ(browser.opened_count(), 0u);
  }

  // Here the settings are good and the opening itself fails. The error then names the whole
  // address, so that the user can see it, and ends with the system's reason.
  ScriptedBrowser broken;
  broken.error = "The system couldn't open it (error 4)";
  standin.queue("GET", "/auth/google/config",
                Reply::json(200, R"({"desktop_client_id":"d","auth_url":"https://a.example/x"})"));
  auto result = run_task(google_sign_in(*client, standin.url(), broken));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Opening https://a.example/x?client_id=d&"));
  EXPECT_THAT(result.error(), ::testing::EndsWith(": The system couldn't open it (error 4)"));
}

TEST(LoginGoogle, FinishesLikeAPasswordSignIn) {
  Standin standin;
  standin.on("GET", "/auth/google/config",
             Reply::json(200, R"({"desktop_client_id":"d","auth_url":"https://a.example/x"})"));
  standin.on("POST", "/auth/google", Reply::json(200, R"({"token":"g","username":"ana"})"));
  auto client = HttpClient::create().value();
  ScriptedBrowser browser;
  browser.visits = {{get("/?state={state}&code=c")}};
  testing::FakeAccount account;
  // The address is given with spaces around it and a slash at its end; the account must end up
  // with the bare form, equal to standin.url().
  auto view = run_task(login_google(*client, account.port(), browser, " " + standin.url() + "/ "));
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_TRUE(view->signed_in);
  EXPECT_EQ(account.server_url, standin.url());
  EXPECT_EQ(account.calls.front(), "raise_main");
  EXPECT_EQ(account.stored_secret, "g");

  // A bad scheme is refused with a text about the address, before any sign-in could give a view.
  auto refused = run_task(login_google(*client, account.port(), browser, "ftp://x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Server must start with https://");
}

}  // namespace
}  // namespace vesko::service

/*
 * Checks the text a user sees around asking a question: the code and sentence for a failed
 * request, the tidying of service messages, shortened titles and suggested questions. Three small
 * builders make the failures, and ask_error turns each into a code and a message. Where the
 * service's own words are shown, the message has the form that tidy_service_message gives. The
 * suggestions likewise show a long title in the form that short_title gives, so a change to either
 * rule can fail more than one test.
 */
#include "search/ask_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesko::search {
namespace {

using service::ServiceError;

// Builds a failure that carries the service's own code. No HTTP status is given, so the field
// keeps its default.
ServiceError server(std::string code, std::string message = "from the service") {
  return ServiceError{service::ServerFailure{ErrorBody{std::move(code), std::move(message), {}}}};
}
// Uses the code "http" together with a real status, as opposed to server("http", ...), which sets
// none. The status then decides the outcome: 503 gives "failed" and 405 gives "unsupported".
ServiceError status(long status, std::string message) {
  return ServiceError{service::ServerFailure{ErrorBody{"http", std::move(message), {}}, status}};
}
ServiceError unreachable(std::string text) {
  return ServiceError{service::Unreachable{std::move(text)}};
}

struct ErrorCase {
  ServiceError failure;
  std::string code;
  std::string message;
};

// Known codes have fixed sentences, and the service's message is dropped. Other codes, such as
// "internal", show the message after tidying, or a general sentence if it is blank. That is why
// "Busy" with a capital gives "Busy now." and not the busy sentence. Unreachable failures are told
// apart by their text: "timed out" and "connection failed" have their own codes, and the other
// texts here become "network".
TEST(AskError, EveryFailureHasItsCodeAndSentence) {
  const std::vector<ErrorCase> cases = {
      {ServiceError{service::Unauthorized{"token revoked"}}, "signed_out",
       "Your session expired. Sign in again."},
      {server("busy"), "failed", "Vesko's server is busy right now. Try again in a minute."},
      {server("upstream"), "failed", "Vesko's server is busy right now. Try again in a minute."},
      {server("http", "server returned 502 Bad Gateway"), "unsupported",
       "Vesko's server can't answer questions yet. It may need an update."},
      // A reply without the service's own record, by its status.
      {status(503, "server returned 503 Service Unavailable"), "failed",
       "Vesko's server isn't working right now (server returned 503 Service Unavailable). Try "
       "again in a few minutes."},
      {status(429, "server returned 429 Too Many Requests"), "rate_limited",
       "You're asking too quickly. Wait a moment and try again."},
      {status(402, "server returned 402 Payment Required"), "failed",
       "Vesko's server won't answer questions for this account (HTTP 402). Check your account "
       "with the service, then try again."},
      {status(405, "server returned 405 Method Not Allowed"), "unsupported",
       "Vesko's server can't answer questions yet. It may need an update."},
      {server("not_found"), "unsupported",
       "Vesko's server can't answer questions yet. It may need an update."},
      {server("too_large"), "rejected",
       "That question was too long or too big to send. Try a shorter one."},
      {server("bad_request"), "rejected",
       "The server couldn't read that question. Try asking it another way."},
      {server("rate_limited"), "rate_limited",
       "You're asking too quickly. Wait a moment and try again."},
      {server("internal", "model overloaded; retry later"), "failed",
       "Model overloaded. Retry later."},
      {server("internal", " \t "), "failed", "Couldn't answer that. Try again in a minute."},
      // Codes are compared exactly.
      {server("Busy", "Busy now"), "failed", "Busy now."},
      {unreachable("timed out"), "timeout",
       "The answer took too long. Try again, or ask about one thing at a time."},
      {unreachable("connection failed"), "offline",
       "Couldn't reach Vesko's server. Check your connection and try again."},
      {unreachable("bad response: expected value at line 1 column 1"), "network",
       "The connection broke before an answer came. Try again."},
      {unreachable("Recv failure: Connection reset by peer"), "network",
       "The connection broke before an answer came. Try again."},
  };
  for (const auto& c : cases) {
    AskError e = ask_error(c.failure);
    EXPECT_EQ(e.code, c.code) << c.failure.display();
    EXPECT_EQ(e.message, c.message) << c.failure.display();
  }
}

// A stop begins a new sentence even with no space after it, so "a.b" becomes "A.B.". Outer spaces
// go, inner ones stay, and a semicolon becomes a stop. Capitals may take more room than the letter
// they replace: "ß" turns into "SS".
TEST(TidyServiceMessage, SentencesBeginWithCapitalsAndEndWithAStop) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"model overloaded; retry later", "Model overloaded. Retry later."},
      {"Done!", "Done!"},
      {"  is it? yes.  no", "Is it? Yes.  No."},
      {"straße closed", "Straße closed."},  // only a sentence's first letter changes
      {"ßig", "SSig."},
      {"élan vital", "Élan vital."},
      {"a.b", "A.B."},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(tidy_service_message(in), out) << in;
  }
}

TEST(ShortTitle, FortyCharactersStayWholeLongerOnesAreCut) {
  const std::string forty(40, 'x');
  // Trimming comes before counting: the input has 43 characters, but the 40 left after trimming
  // fit whole.
  EXPECT_EQ(short_title("  " + forty + " "), forty);
  // 50 characters in all. The cut keeps 39, the last of which is the space before "b"; it is
  // dropped, so the ellipsis follows the 38 letters directly.
  const std::string fifty = std::string(38, 'a') + " b" + std::string(10, 'c');
  EXPECT_EQ(short_title(fifty), std::string(38, 'a') + "…");
  // Characters, not bytes.
  std::string accents;
  // In UTF-8 each "é" takes two bytes, so a cut after 39 bytes would split the twentieth letter.
  // 39 whole letters plus the ellipsis make 40 characters.
  for (int i = 0; i < 45; ++i) accents += "é";
  std::string cut;
  for (int i = 0; i < 39; ++i) cut += "é";
  EXPECT_EQ(short_title(accents), cut + "…");
}

// A seed that is not set adds no question, so empty seeds give an empty list.
TEST(SuggestQuestions, EachSeedGivesItsQuestionInOrder) {
  store::SuggestionSeeds none;
  EXPECT_TRUE(suggest_questions(none).empty());

  store::SuggestionSeeds titled;
  titled.latest_title = "Budget review";
  EXPECT_EQ(suggest_questions(titled),
            (std::vector<std::string>{"What was decided in \"Budget review\"?"}));

  store::SuggestionSeeds all;
  // Longer than 40 characters, so the question holds 39 letters and an ellipsis inside its quotes.
  all.latest_title = std::string(50, 't');
  all.speaker_note = {{"Maria", "Hiring plan"}};
  all.has_todos = true;
  EXPECT_EQ(suggest_questions(all),
            (std::vector<std::string>{"What was decided in \"" + std::string(39, 't') + "…\"?",
                                      "What did Maria say in \"Hiring plan\"?",
                                      "What do I still need to do?"}));
}

}  // namespace
}  // namespace vesko::search

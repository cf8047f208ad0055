/*
 * Turns each way a question can fail into an AskError, a code with a sentence to show, and builds
 * the suggested questions. Failures of the flow itself have fixed codes, while ask_error sorts a
 * service failure by token, then server reply, then transport. A server message with no sentence
 * of its own here goes through tidy_service_message, which leans on append_upper for its capitals.
 * Titles pass through short_title before they are quoted in a suggestion. Nothing is kept between
 * calls.
 */
#include "search/ask_errors.h"

#include <fmt/core.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>

#include "base/text.h"
#include "store/text_rules.h"

namespace vesko::search {

namespace {

constexpr std::size_t kShortTitleChars = 40;

AskError make(std::string_view code, std::string_view message) {
  return AskError{std::string(code), std::string(message)};
}

// The full upper-case mapping of one code point ("ß" gives "SS").
void append_upper(std::string& out, char32_t c) {
  // Two UTF-16 units hold any code point, since those above U+FFFF take a surrogate pair.
  std::array<UChar, 2> in{};
  int32_t in_len = 0;
  UBool failed = false;
  U16_APPEND(in.data(), in_len, 2, static_cast<UChar32>(c), failed);
  std::array<UChar, 8> upper{};
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToUpper(upper.data(), upper.size(), in.data(), in_len, "", &status);
  // On success n is the length in UTF-16 units. When the mapping fails or doesn't fit, the
  // character is kept as it was rather than lost.
  if (failed || U_FAILURE(status) || n > static_cast<int32_t>(upper.size())) {
    append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 u;
    U16_NEXT(upper.data(), i, n, u);
    append_utf8(out, static_cast<char32_t>(u));
  }
}

}  // namespace

AskError ask_empty() {
  return make("empty", "Type a question first.");
}
AskError ask_signed_out() {
  return make("signed_out", "Sign in to ask your notes.");
}
AskError ask_cancelled() {
  return make("cancelled", "Stopped.");
}
AskError ask_store_failed(std::string_view store_error) {
  // The store's text is an argument, not part of the format string, so braces in it are harmless.
  return make("failed", fmt::format("Reading your notes: {}", store_error));
}
AskError ask_task_failed(std::string_view text) {
  return make("failed", text);
}

std::string tidy_service_message(std::string_view message) {
  std::string_view trimmed = trim_white_space(message);
  std::string joined;
  // "no access; try later" becomes "no access. try later" here, and "No access. Try later." after
  // the second loop and the final stop.
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed.compare(i, 2, "; ") == 0) {
      joined += ". ";
      ++i;
    } else {
      joined += trimmed[i];
    }
  }
  std::string out;
  // Stays set across white space, so the first character after it uses it up, even a digit or a
  // quote mark.
  bool capital_next = true;
  for (Utf8Iter it(joined); !it.done(); it.next()) {
    const char32_t c = it.code_point();
    if (!it.valid()) {
      // Bytes that aren't valid UTF-8 are copied through unchanged.
      out.append(joined, it.offset(), it.length());
      capital_next = false;
      continue;
    }
    if (capital_next && !is_white_space(c)) {
      append_upper(out, c);
      capital_next = false;
    } else {
      append_utf8(out, c);
    }
    // Tested after the flag is cleared above, so a stop that used up the flag sets it again.
    if (c == '.' || c == '!' || c == '?') capital_next = true;
  }
  // The empty test must come first, as back() needs a character. Empty input gives just ".".
  if (out.empty() || (out.back() != '.' && out.back() != '!' && out.back() != '?')) out += '.';
  return out;
}

constexpr const char* kAskTooQuickly = "You're asking too quickly. Wait a moment and try again.";

AskError ask_error(const service::ServiceError& failure) {
  if (failure.unauthorized()) return make("signed_out", "Your session expired. Sign in again.");
  if (const ErrorBody* body = failure.server()) {
    const std::string& code = body->error;
    if (code == "busy" || code == "upstream")
      return make("failed", "Vesko's server is busy right now. Try again in a minute.");
    if (code == "http") {
      switch (service::status_meaning(failure)) {
        case service::StatusMeaning::too_many:
          return make("rate_limited", kAskTooQuickly);
        case service::StatusMeaning::account:
          return make("failed",
                      "Vesko's server won't answer questions for this account (HTTP 402). Check "
                      "your account with the service, then try again.");
        case service::StatusMeaning::server_down:
          return make("failed", fmt::format("Vesko's server isn't working right now ({}). Try "
                                            "again in a few minutes.",
                                            body->message));
        // These leave the switch and get the "unsupported" answer below.
        case service::StatusMeaning::unknown:
        case service::StatusMeaning::refused:
          break;
      }
    }
    if (code == "http" || code == "not_found")
      return make("unsupported",
                  "Vesko's server can't answer questions yet. It may need an update.");
    if (code == "too_large")
      return make("rejected", "That question was too long or too big to send. Try a shorter one.");
    if (code == "bad_request")
      return make("rejected", "The server couldn't read that question. Try asking it another way.");
    if (code == "rate_limited") return make("rate_limited", kAskTooQuickly);
    // Checked before tidying, which would turn a blank message into a lone ".".
    if (trim_white_space(body->message).empty())
      return make("failed", "Couldn't answer that. Try again in a minute.");
    return make("failed", tidy_service_message(body->message));
  }
  // By now the failure must hold Unreachable, or std::get throws. Its text is compared exactly,
  // and any other wording ends as "network".
  const std::string& text = std::get<service::Unreachable>(failure.kind).text;
  if (text == "timed out")
    return make("timeout",
                "The answer took too long. Try again, or ask about one thing at a time.");
  if (text == "connection failed")
    return make("offline", "Couldn't reach Vesko's server. Check your connection and try again.");
  return make("network", "The connection broke before an answer came. Try again.");
}

std::string short_title(std::string_view title) {
  std::string_view t = trim_white_space(title);
  if (count_code_points(t) <= kShortTitleChars) return std::string(t);
  // The cut leaves one character for the "…": a title of 41 becomes 39 plus "…", 40 in all.
  std::string cut(trim_white_space(store::first_chars(t, kShortTitleChars - 1)));
  return cut + "…";
}

// Each seed adds its question independently, so with none the list is empty.
std::vector<std::string> suggest_questions(const store::SuggestionSeeds& seeds) {
  std::vector<std::string> out;
  if (seeds.latest_title)
    out.push_back(fmt::format("What was decided in \"{}\"?", short_title(*seeds.latest_title)));
  if (seeds.speaker_note)
    out.push_back(fmt::format("What did {} say in \"{}\"?", seeds.speaker_note->first,
                              short_title(seeds.speaker_note->second)));
  if (seeds.has_todos) out.emplace_back("What do I still need to do?");
  return out;
}

}  // namespace vesko::search

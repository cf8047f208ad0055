/*
 * Sorts the outcome of a request into success, Unauthorized, ServerFailure or Unreachable, and
 * words each failure for its reader. failure_of makes the error from the transport result and the
 * reply body; display, reason and detail then turn it into text, while is_transient_error and
 * status_meaning classify it for callers. They share one convention: a nonzero ServerFailure
 * status means the body's message was made up here, zero that it came in the service's own record.
 */
#include "service/service_error.h"

#include <fmt/core.h>

#include "base/text.h"

namespace vesko::service {

// The pointer leads into this error, so it lasts no longer than the error or its current kind.
const ErrorBody* ServiceError::server() const {
  if (const auto* s = std::get_if<ServerFailure>(&kind)) return &s->body;
  return nullptr;
}

namespace {

// A service message as a sentence of its own: it ends in a full stop unless it has one.
std::string as_sentence(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // An empty text stays empty; "Session expired" gains a full stop, while "Why?" keeps its mark.
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

constexpr const char* kTooMany =
    "The transcription service is getting too many requests. Wait a minute and try again.";

// A 503 gets the advice to wait a few minutes, while a 404, or a redirect such as 302, falls
// through to the last sentence about the server address.
std::string status_sentence(long status) {
  if (status == 429) return kTooMany;
  if (status == 402)
    return "The transcription service refused the request for this account (HTTP 402). Check "
           "your account with the service, then try again.";
  if (status >= 500)
    return fmt::format(
        "The transcription service isn't working right now (HTTP {}). Try again in a few "
        "minutes.",
        status);
  return fmt::format(
      "The transcription service couldn't handle the request (HTTP {}). Check the server address "
      "in Settings, or try again later.",
      status);
}

std::string unreachable_sentence(const Unreachable& u) {
  switch (u.why) {
    // The one cause whose underlying text is shown to the person; the others get fixed wording.
    case Unreachable::Why::address:
      return fmt::format(
          "Vesko can't use the server address in Settings: {}. Use an https:// address, or "
          "http:// only for a server on this computer.",
          u.text);
    case Unreachable::Why::connect:
      return "Vesko can't reach the transcription service. Check your connection and try again.";
    case Unreachable::Why::timeout:
      return "The transcription service took too long to answer. Check your connection and try "
             "again.";
    case Unreachable::Why::bad_response:
      return "The transcription service sent a reply Vesko couldn't read. Try again; if it keeps "
             "happening, check the server address in Settings.";
    case Unreachable::Why::other:
      break;
  }
  return "Vesko lost its connection to the transcription service. Check your connection and try "
         "again.";
}

}  // namespace

std::string ServiceError::display() const {
  if (const auto* u = std::get_if<Unauthorized>(&kind)) {
    if (u->message.empty()) return "You're signed out. Sign in again.";
    return fmt::format("You're signed out: {} Sign in again.", as_sentence(u->message));
  }
  if (const auto* s = std::get_if<ServerFailure>(&kind)) {
    // Here the message is only "server returned ...", so the status picks a fuller sentence.
    if (s->status != 0) return status_sentence(s->status);
    if (s->body.error == "rate_limited" && !is_sentence(s->body.message)) return kTooMany;
    return s->body.message;
  }
  return unreachable_sentence(std::get<Unreachable>(kind));
}

std::string ServiceError::reason() const {
  std::string text = display();
  // The space matters: a full stop inside an address or a number doesn't end the sentence. A
  // signed-out error with the message "Token expired" gives "You're signed out: Token expired".
  if (auto end = text.find(". "); end != std::string::npos) text.resize(end);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string ServiceError::detail() const {
  if (const auto* u = std::get_if<Unauthorized>(&kind))
    return fmt::format("signed out: {}", u->message);
  if (const auto* s = std::get_if<ServerFailure>(&kind)) return s->body.message;
  return fmt::format("can't reach the server: {}", std::get<Unreachable>(kind).text);
}

bool is_transient_error(const ServiceError& error) {
  if (error.unauthorized()) return false;
  const ErrorBody* body = error.server();
  // Unauthorized is already ruled out, so no body means Unreachable.
  if (!body) return true;
  const auto& code = body->error;
  return code == "busy" || code == "http" || code == "upstream" || code == "internal" ||
         code == "rate_limited";
}

StatusMeaning status_meaning(const ServiceError& error) {
  const auto* s = std::get_if<ServerFailure>(&error.kind);
  // A failure read from the service's own record has status 0, so even its "rate_limited" code
  // gives unknown here, not too_many.
  if (!s || s->status == 0) return StatusMeaning::unknown;
  if (s->status == 402) return StatusMeaning::account;
  if (s->status == 429) return StatusMeaning::too_many;
  if (s->status >= 500) return StatusMeaning::server_down;
  return StatusMeaning::refused;
}

namespace detail {

ServiceError bad_response(const std::string& description) {
  return ServiceError{
      Unreachable{fmt::format("bad response: {}", description), Unreachable::Why::bad_response}};
}

std::optional<ServiceError> failure_of(const Outcome& outcome) {
  if (!outcome) {
    const TransportError& e = outcome.error();
    // The status line came but the body could not be read whole: that is a bad reply, not a
    // missing one (a time-out is still told as a time-out).
    if (e.status >= 200 && e.status <= 299 && e.kind == TransportError::Kind::Other)
      return bad_response(e.text);
    Unreachable::Why why = Unreachable::Why::other;
    if (e.kind == TransportError::Kind::Timeout) why = Unreachable::Why::timeout;
    if (e.kind == TransportError::Kind::Connect) why = Unreachable::Why::connect;
    if (e.kind == TransportError::Kind::Refused) why = Unreachable::Why::address;
    return ServiceError{Unreachable{describe_http_error(e), why}};
  }
  const Response& r = *outcome;
  if (r.status >= 200 && r.status <= 299) return std::nullopt;
  // From here the record's code decides, not the status: a 401 whose body can't be parsed becomes
  // a ServerFailure with status 401, not Unauthorized.
  auto body = json::parse<ErrorBody>(r.body);
  if (!body) {
    return ServiceError{ServerFailure{
        ErrorBody{"http", fmt::format("server returned {}", status_text(r.status)), std::nullopt},
        r.status}};
  }
  if (body->error == "unauthorized") return ServiceError{Unauthorized{std::move(body->message)}};
  // The status stays 0, which makes display turn to the record's code and message.
  return ServiceError{ServerFailure{std::move(body).value()}};
}

}  // namespace detail

}  // namespace vesko::service

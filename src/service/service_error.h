// The failure of one service request, and the reply check that turns what came back into the
// expected record or into that failure.
#pragma once

#include <string>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "records/service.h"
#include "service/http.h"

namespace vesko::service {

struct Unauthorized {
  std::string message;
};
struct ServerFailure {
  ErrorBody body;
  // The HTTP status when the body was not the service's own error record (code "http"), else 0.
  long status = 0;
};
struct Unreachable {
  // What went wrong underneath, for the log: a transport failure or an unreadable reply.
  enum class Why { other, connect, timeout, address, bad_response };
  std::string text;
  Why why = Why::other;
};

struct ServiceError {
  std::variant<Unauthorized, ServerFailure, Unreachable> kind;

  bool unauthorized() const { return std::holds_alternative<Unauthorized>(kind); }
  // The error body of a Server failure, else nullptr.
  const ErrorBody* server() const;
  // What a person reads: whole sentences saying what happened and what to do. The service's own
  // message is kept as it wrote it; lower-layer fragments become sentences.
  std::string display() const;
  // The first sentence of display() without its full stop, for wording that wraps it.
  std::string reason() const;
  // The technical text for the log: "signed out: {}", the service's message, or
  // "can't reach the server: {}" with the transport's own words.
  std::string detail() const;
};

template <class T>
using ServiceResult = Result<T, ServiceError>;

// Whether the same request may succeed later.
bool is_transient_error(const ServiceError& error);

// What the HTTP status of a reply without the service's own error record says happened, for
// the callers' sentences: nothing known (no status), the account may not use it (402), too
// many requests (429), the server failing (5xx), or the request itself refused (other).
enum class StatusMeaning { unknown, account, too_many, server_down, refused };
StatusMeaning status_meaning(const ServiceError& error);

namespace detail {
// Steps 1 and 3 of the reply check: the failure, or nullopt for a success status.
std::optional<ServiceError> failure_of(const Outcome& outcome);
ServiceError bad_response(const std::string& description);
}  // namespace detail

// Reads a success reply into T; any other outcome becomes the ServiceError.
template <class T>
ServiceResult<T> check_reply(const Outcome& outcome) {
  if (auto failure = detail::failure_of(outcome)) return err(std::move(*failure));
  auto parsed = json::parse<T>(outcome->body);
  if (!parsed) return err(detail::bad_response(parsed.error()));
  return std::move(parsed).value();
}

// The untyped form: any JSON value.
inline ServiceResult<json::Value> check_reply_value(const Outcome& outcome) {
  return check_reply<json::Value>(outcome);
}

}  // namespace vesko::service

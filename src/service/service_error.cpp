#include "service/service_error.h"

#include <fmt/core.h>

namespace vesko::service {

const ErrorBody* ServiceError::server() const {
  if (const auto* s = std::get_if<ServerFailure>(&kind)) return &s->body;
  return nullptr;
}

std::string ServiceError::display() const {
  if (const auto* u = std::get_if<Unauthorized>(&kind))
    return fmt::format("signed out: {}", u->message);
  if (const auto* s = std::get_if<ServerFailure>(&kind)) return s->body.message;
  return fmt::format("can't reach the server: {}", std::get<Unreachable>(kind).text);
}

bool is_transient_error(const ServiceError& error) {
  if (error.unauthorized()) return false;
  const ErrorBody* body = error.server();
  if (!body) return true;
  const auto& code = body->error;
  return code == "busy" || code == "http" || code == "upstream" || code == "internal" ||
         code == "rate_limited";
}

namespace detail {

ServiceError bad_response(const std::string& description) {
  return ServiceError{Unreachable{fmt::format("bad response: {}", description)}};
}

std::optional<ServiceError> failure_of(const Outcome& outcome) {
  if (!outcome) {
    const TransportError& e = outcome.error();
    // The status line came but the body could not be read whole: that is a bad reply, not a
    // missing one (a time-out is still told as a time-out).
    if (e.status >= 200 && e.status <= 299 && e.kind == TransportError::Kind::Other)
      return bad_response(e.text);
    return ServiceError{Unreachable{describe_http_error(e)}};
  }
  const Response& r = *outcome;
  if (r.status >= 200 && r.status <= 299) return std::nullopt;
  auto body = json::parse<ErrorBody>(r.body);
  if (!body) {
    return ServiceError{ServerFailure{
        ErrorBody{"http", fmt::format("server returned {}", status_text(r.status)), std::nullopt}}};
  }
  if (body->error == "unauthorized") return ServiceError{Unauthorized{std::move(body->message)}};
  return ServiceError{ServerFailure{std::move(body).value()}};
}

}  // namespace detail

}  // namespace vesko::service

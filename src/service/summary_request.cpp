/*
 * Sends one summary request with the account's token and server address, and on failure lets
 * summary_failure, which has no side effects, reduce the error to a sentence, a kind and a busy
 * flag.
 */
#include "service/summary_request.h"

#include <fmt/core.h>

#include "base/log.h"
#include "service/api.h"

namespace vesko::service {

SummaryFailure summary_failure(const ServiceError& error) {
  if (error.unauthorized()) return {"Your session expired. Sign in again.", 2, false};
  if (const ErrorBody* body = error.server()) {
    const auto& code = body->error;
    if (code == "busy") return {body->message, 2, true};
    if (code == "http")
      return {fmt::format("The server didn't understand the request; it may need an update ({}).",
                          body->message),
              2, false};
    // These codes concern what was sent, so they get kind 0 and are not marked busy.
    if (code == "too_long" || code == "too_short" || code == "too_large" || code == "bad_request")
      return {body->message, 0, false};
    if (code == "rate_limited") return {body->message, 2, true};
    // Codes not named above, "upstream" and "internal" among them, count as a failure of the
    // service.
    return {body->message, 1, false};
  }
  // Only Unreachable is left at this point, so std::get finds its alternative.
  return {std::get<Unreachable>(error.kind).text + ".", 2, false};
}

Task<Result<NoteSummary, SummaryFailure>> request_summary(
    HttpClient& client, const AccountPort& account, std::vector<Segment> segments,
    std::int64_t note_id, std::optional<std::string> style, std::chrono::milliseconds limit) {
  auto token = account.token();
  if (!token) co_return err(SummaryFailure{"Sign in to write summaries.", 2, false});
  std::string base = account.server_url();
  auto written = co_await post_summary(client, std::move(base), std::move(*token),
                                       std::move(segments), std::move(style), limit);
  if (written) co_return std::move(written).value();
  // A reference into written, which stays in the coroutine's frame until the co_return below has
  // built its own failure from it.
  const ServiceError& error = written.error();
  if (error.unauthorized()) account.sign_out();
  log::warn("vesko_lib::summarize", "summary: note {}: {}", note_id, error.display());
  co_return err(summary_failure(error));
}

}  // namespace vesko::service

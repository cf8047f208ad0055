/*
 * Builds each request to the service, sends it through the caller's HttpClient and turns the
 * outcome into a typed result. Requests for an account or its notes carry the token as a bearer,
 * while the two sign-in exchanges share one POST helper and send none. Most outcomes, failed
 * transfers included, go to check_reply or check_reply_value, which give either the record or a
 * ServiceError. Nothing is kept between calls. The request functions take strings by value so that
 * a waiting coroutine owns them; the client is held by reference and must outlive the task.
 */
#include "service/api.h"

#include <initializer_list>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "records/requests.h"

namespace vesko::service {

namespace {

constexpr std::string_view kTarget = "vesko_lib::api";

// A JSON object of text members, written in the order given.
std::string text_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Writer w;
  w.begin_object();
  for (const auto& [key, value] : members) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
  return w.take();
}

// POSTs `body` and reads the Login the service answers with.
Task<ServiceResult<Login>> post_for_login(HttpClient& client, std::string url, std::string body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.json(std::move(body));
  auto outcome = co_await client.send(std::move(r));
  co_return check_reply<Login>(outcome);
}

}  // namespace

std::string path_segment(std::string_view id) {
  std::string out = percent_encode(id);
  // percent_encode leaves dots alone, so an id of ".." would give /v1/notes/.., which URL handling
  // reduces to /v1/. Only an id that is exactly one or two dots is rewritten; "a..b" passes
  // unchanged.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

Task<ServiceResult<json::Value>> authorized_get_me(HttpClient& client, std::string base,
                                                   std::string token) {
  Request r;
  r.url = endpoint(base, "/v1/me");
  r.bearer(token);
  auto outcome = co_await client.send(std::move(r));
  co_return check_reply_value(outcome);
}

Task<ServiceResult<NotesStatus>> fetch_server_note(HttpClient& client, std::string base,
                                                   std::string token, std::string id) {
  Request r;
  r.url = endpoint(base, "/v1/notes/" + path_segment(id));
  r.bearer(token);
  auto outcome = co_await client.send(std::move(r));
  co_return check_reply<NotesStatus>(outcome);
}

Task<bool> delete_server_copy(HttpClient& client, std::string base, std::string token,
                              std::string id) {
  Request r;
  r.method = "DELETE";
  r.url = endpoint(base, "/v1/notes/" + path_segment(id));
  r.bearer(token);
  auto outcome = co_await client.send(std::move(r));
  // Without a reply nobody knows whether the service still holds the copy, so this counts as not
  // deleted.
  if (!outcome) {
    log::warn(kTarget, "deleting the server's copy of a note: {}",
              describe_http_error(outcome.error()));
    co_return false;
  }
  // The warning comes before the 404 test, so a copy already gone is logged and still answers
  // true. A 204 answers true with no log line; a 500 is logged and answers false.
  if (outcome->status < 200 || outcome->status > 299) {
    log::warn(kTarget, "deleting the server's copy of a note: {}", status_text(outcome->status));
    co_return outcome->status == 404;
  }
  co_return true;
}

Task<void> delete_server_note(HttpClient& client, std::string base, std::string token,
                              std::string id) {
  (void)co_await delete_server_copy(client, std::move(base), std::move(token), std::move(id));
}

Task<ServiceResult<NoteSummary>> post_summary(HttpClient& client, std::string base,
                                              std::string token, std::vector<Segment> segments,
                                              std::optional<std::string> style,
                                              std::chrono::milliseconds limit) {
  Request r;
  r.method = "POST";
  r.url = endpoint(base, "/v1/notes/summarize");
  r.bearer(token);
  r.json(summary_request_body(segments, style));
  r.timeout = limit;
  auto outcome = co_await client.send(std::move(r));
  // The reply wraps the summary in a Written record; callers get only the summary, or the error
  // moved out unchanged.
  auto written = check_reply<Written>(outcome);
  if (!written) co_return err(std::move(written).error());
  co_return std::move(written->summary);
}

// Not a coroutine itself: the address and body are built into owned strings before it returns, so
// the task never refers to these parameters, which are gone by the time it is awaited.
Task<ServiceResult<Login>> post_login(HttpClient& client, std::string base, std::string username,
                                      std::string password, std::string device) {
  // Keys in sorted order, as the service has always received them.
  return post_for_login(
      client, endpoint(base, "/auth/login"),
      text_object({{"device", device}, {"password", password}, {"username", username}}));
}

Task<void> post_logout(HttpClient& client, std::string base, std::string token) {
  Request r;
  r.method = "POST";
  r.url = endpoint(base, "/auth/logout");
  r.bearer(token);
  (void)co_await client.send(std::move(r));
}

Task<Outcome> get_google_config(HttpClient& client, std::string base,
                                std::chrono::milliseconds timeout) {
  Request r;
  r.url = endpoint(base, "/auth/google/config");
  r.timeout = timeout;
  co_return co_await client.send(std::move(r));
}

// The redirect_uri must be the one sent in the consent address, and the verifier the one its
// challenge was made from, or the code can't be exchanged.
Task<ServiceResult<Login>> post_google_code(HttpClient& client, std::string base, std::string code,
                                            std::string verifier, std::string device,
                                            std::string redirect_uri) {
  return post_for_login(client, endpoint(base, "/auth/google"),
                        text_object({{"code", code},
                                     {"code_verifier", verifier},
                                     {"device", device},
                                     {"redirect_uri", redirect_uri}}));
}

}  // namespace vesko::service

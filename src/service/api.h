// The service's requests that belong to the client itself: the account, the stored notes, the
// summary, and the sign-in exchanges. {base} is always the settings' server_url with its
// trailing "/" removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/runtime.h"
#include "records/service.h"
#include "records/summary.h"
#include "service/http.h"
#include "service/service_error.h"

namespace vesko::service {

inline constexpr std::chrono::seconds kSummaryTimeout{300};
inline constexpr std::chrono::seconds kGoogleConfigTimeout{10};

// An id that the service handed out, written as one path segment: every byte but A-Z a-z 0-9
// - _ . ~ percent-encoded, and "." and ".." encoded too, so that no id can reach another path
// or add a query.
std::string path_segment(std::string_view id);

// GET {base}/v1/me with the token: the account and its usage, passed on as the service wrote it.
Task<ServiceResult<json::Value>> authorized_get_me(HttpClient& client, std::string base,
                                                   std::string token);

// GET {base}/v1/notes/{id}.
Task<ServiceResult<NotesStatus>> fetch_server_note(HttpClient& client, std::string base,
                                                   std::string token, std::string id);

// DELETE {base}/v1/notes/{id}: true once the service holds no copy, when it answered 2xx or
// 404 (a copy already gone). Failures are logged.
Task<bool> delete_server_copy(HttpClient& client, std::string base, std::string token,
                              std::string id);
// The same for a caller that goes on either way: a note deleted here stays deleted even when the
// service keeps its copy.
Task<void> delete_server_note(HttpClient& client, std::string base, std::string token,
                              std::string id);

// POST {base}/v1/notes/summarize with its own limit in place of the client's.
Task<ServiceResult<NoteSummary>> post_summary(HttpClient& client, std::string base,
                                              std::string token, std::vector<Segment> segments,
                                              std::optional<std::string> style,
                                              std::chrono::milliseconds limit = kSummaryTimeout);

// POST {base}/auth/login. The password is sent once and kept nowhere.
Task<ServiceResult<Login>> post_login(HttpClient& client, std::string base, std::string username,
                                      std::string password, std::string device);

// POST {base}/auth/logout with the token; what comes back is not read.
Task<void> post_logout(HttpClient& client, std::string base, std::string token);

// GET {base}/auth/google/config, 10-second limit. The outcome is handed back unchecked for
// callers that tell a 404 apart.
Task<Outcome> get_google_config(HttpClient& client, std::string base,
                                std::chrono::milliseconds timeout = kGoogleConfigTimeout);

// POST {base}/auth/google: the authorization code for a sign-in record.
Task<ServiceResult<Login>> post_google_code(HttpClient& client, std::string base, std::string code,
                                            std::string verifier, std::string device,
                                            std::string redirect_uri);

}  // namespace vesko::service

// The account commands: password and Google sign-in, sign-out, usage and the Google probe.
// Each answers the pages with its reply or with one sentence.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "records/replies.h"
#include "service/account_port.h"
#include "service/api.h"
#include "service/google_signin.h"
#include "service/http.h"

namespace vesko::platform {
class Opener;
}

namespace vesko::service {

// The address typed: trimmed, trailing "/" removed, then https://, or http:// for this computer
// only. Every refusal is "Server must start with https://".
Result<std::string> check_server_url(std::string_view raw);

// Keeps the account of a successful sign-in: the token in the credential store, then the
// address and the user name in the settings, then the token in Core. The first failure ends it.
Result<StateView> finish_sign_in(AccountPort& account, const std::string& server_url,
                                 const Login& login);

Task<Result<StateView>> login(HttpClient& client, AccountPort& account,
                              std::string server_url, std::string username, std::string password);

Task<Result<StateView>> login_google(HttpClient& client, AccountPort& account,
                                     platform::Opener& opener, std::string server_url,
                                     GoogleTimeouts timeouts = {});

// Always ends signed out, whatever the service says.
Task<StateView> logout(HttpClient& client, AccountPort& account);

// The GET /v1/me reply as the service wrote it.
Task<Result<json::Value>> usage(HttpClient& client, AccountPort& account);

// Whether the server offers Google sign-in; every failure answers false.
Task<bool> google_available(HttpClient& client, std::string server_url,
                            std::chrono::milliseconds limit = kGoogleConfigTimeout);

}  // namespace vesko::service

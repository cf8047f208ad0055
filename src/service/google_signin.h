// Google sign-in through the system browser: the authorization-code flow with PKCE, the
// browser's redirect taken by a one-time listener on 127.0.0.1.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "base/runtime.h"
#include "records/service.h"
#include "service/http.h"

namespace vesko::platform {
class Opener;
}

namespace vesko::service {

struct GoogleTimeouts {
  std::chrono::milliseconds wait{300'000};  // from opening the browser to the callback
  std::chrono::milliseconds read{5'000};    // for one request to the listener
  std::chrono::milliseconds config{10'000};
};

// Signs in with Google against the server at `base` (checked by the caller). Answers the
// browser before it returns. The error is a sentence for the person.
Task<Result<Login>> google_sign_in(HttpClient& client, std::string base, platform::Opener& opener,
                                   GoogleTimeouts timeouts = {});

// login_google_cancel: ends the sign-in that waits, if any.
void cancel_google_sign_in();

// The consent page's address: `auth_url` with the sign-in's parameters appended.
Result<std::string> google_auth_url(std::string_view auth_url, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view challenge,
                                    std::string_view state);

// The page shown in the browser; title and message are escaped.
std::string signin_page(std::string_view title, std::string_view message);
// A query value in form encoding: " " as "+", bytes outside A-Z a-z 0-9 - _ . ~ * as %XX.
std::string form_encode(std::string_view value);

struct CallbackCode {
  std::string code;
};
struct CallbackDenied {};
struct CallbackIgnored {};
using Callback = std::variant<CallbackCode, CallbackDenied, CallbackIgnored>;

// Reads the target of one request to the listener against the state of this sign-in.
Callback parse_callback(std::string_view target, std::string_view expected_state);

}  // namespace vesko::service

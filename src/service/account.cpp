/*
 * Signs a person in and out of the service and asks it for account data. Both ways of signing in
 * first put the server address through check_server_url, then get a Login from the service, and
 * finish_sign_in records it. The signed-in state itself is kept behind AccountPort; the functions
 * here hold none of their own. Errors come back as sentences for the person.
 */
#include "service/account.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "service/api.h"
#include "service/device.h"
#include "service/service_error.h"

namespace vesko::service {

namespace {
constexpr std::string_view kBadServer = "Server must start with https://";

// The account reply goes to the pages with every object's keys in sorted order, as the
// service's other replies are written.
json::Value sorted_keys(json::Value v) {
  if (auto* object = std::get_if<json::Value::Object>(&v.data())) {
    for (auto& [key, member] : *object) member = sorted_keys(std::move(member));
    // Entries with equal keys keep their order, since the sort is stable. Arrays below keep the
    // order of their elements; only objects inside them are sorted.
    std::stable_sort(object->begin(), object->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  } else if (auto* array = std::get_if<json::Value::Array>(&v.data())) {
    for (auto& element : *array) element = sorted_keys(std::move(element));
  }
  return v;
}
}  // namespace

Result<std::string> check_server_url(std::string_view raw) {
  // White space goes first, so that slashes before a trailing blank are found as well. The slashes
  // go so that the address has one form, however many were typed.
  std::string_view s = trim_white_space(raw);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // Input of only blanks or slashes ends here.
  if (s.empty()) return err(std::string(kBadServer));
  if (!s.starts_with("https://") && !s.starts_with("http://")) return err(std::string(kBadServer));
  std::string address(s);
  // A password or token sent to another computer never travels in clear text.
  if (!check_transport_address(address)) return err(std::string(kBadServer));
  return address;
}

// The two steps that can fail, storing the token and saving the account, come before the ones that
// change the running session. When either fails, the token in use, the last error and the tray are
// left as they were.
Result<StateView> finish_sign_in(AccountPort& account, const std::string& server_url,
                                 const Login& login) {
  if (auto stored = account.store_token(login.username, login.token); !stored)
    return err(stored.error());
  if (auto saved = account.set_account(server_url, login.username); !saved)
    return err(saved.error());
  account.set_token(login.token);
  account.clear_error();
  account.set_tray_account(login.username);
  return account.view();
}

Task<Result<StateView>> login(HttpClient& client, AccountPort& account, std::string server_url,
                              std::string username, std::string password) {
  auto address = check_server_url(server_url);
  if (!address) co_return err(std::move(address).error());
  // Only the name is trimmed. Blanks around a password may belong to it, so it is sent as typed.
  std::string name(trim_white_space(username));
  std::string device = device_label();
  auto reply = co_await post_login(client, *address, std::move(name), std::move(password),
                                   std::move(device));
  if (!reply) {
    const ServiceError& e = reply.error();
    // Wrong credentials are an ordinary answer with a sentence of their own and are not logged;
    // other failures are logged in detail and shown in the shorter display text.
    if (e.server() && e.server()->error == "bad_credentials")
      co_return err("Wrong username or password.");
    log::warn("vesko_lib::account", "sign-in failed: {}", e.detail());
    co_return err(e.display());
  }
  // The address that check_server_url returned is saved, not the text as typed.
  co_return finish_sign_in(account, *address, *reply);
}

Task<Result<StateView>> login_google(HttpClient& client, AccountPort& account,
                                     platform::Opener& opener, std::string server_url,
                                     GoogleTimeouts timeouts) {
  auto address = check_server_url(server_url);
  if (!address) co_return err(std::move(address).error());
  auto signed_in = co_await google_sign_in(client, *address, opener, timeouts);
  // A failed Google step returns before finish_sign_in, so nothing of an existing account is
  // touched.
  if (!signed_in) co_return err(std::move(signed_in).error());
  account.raise_main();
  co_return finish_sign_in(account, *address, *signed_in);
}

Task<StateView> logout(HttpClient& client, AccountPort& account) {
  if (auto token = account.token()) {
    std::string base = account.settings().server_url;
    // The reply is not looked at: the sign-out below follows even when the service answers with an
    // error. Without a token there is nothing to end there, and no request is made.
    co_await post_logout(client, std::move(base), std::move(*token));
  }
  account.sign_out();
  co_return account.view();
}

Task<Result<json::Value>> usage(HttpClient& client, AccountPort& account) {
  auto token = account.token();
  if (!token) co_return err("Not signed in.");
  std::string base = account.settings().server_url;
  auto me = co_await authorized_get_me(client, std::move(base), std::move(*token));
  if (me) co_return sorted_keys(std::move(me).value());
  // Only a refused token ends the session. After other errors, such as a server that is down, the
  // person stays signed in.
  if (me.error().unauthorized()) {
    account.sign_out();
    co_return err("Your session expired. Sign in again.");
  }
  co_return err(me.error().display());
}

Task<bool> google_available(HttpClient& client, std::string server_url,
                            std::chrono::milliseconds limit) {
  auto address = check_server_url(server_url);
  if (!address) co_return false;
  auto outcome = co_await get_google_config(client, *address, limit);
  // A request that failed and a 404 both mean that Google sign-in isn't offered. So do a bad
  // address, a reply that check_reply rejects and a config that is not enabled: the caller gets a
  // plain no and no error.
  if (!outcome || outcome->status == 404) co_return false;
  auto config = check_reply<GoogleConfig>(outcome);
  co_return config && config->enabled;
}

}  // namespace vesko::service

// What the sign-in commands and the summary request need of the account state that Core keeps
// (settings, token, last error), of the credential store and of the tray. Core lives above this
// folder, so start-up fills these in from it; tests fill them with fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/replies.h"

namespace vesko::service {

struct AccountPort {
  std::function<std::optional<std::string>()> token;  // Core::clone_token
  std::function<std::string()> server_url;            // clone_settings().server_url
  // store_session_token; the error is the store's own description.
  std::function<Status(std::string_view username, std::string_view token)> store_token;
  // Core::set_account: saves server_url and username; the error is the save's description.
  std::function<Status(std::string server_url, std::string username)> set_account;
  std::function<void(std::string token)> set_token;
  std::function<void()> clear_error;                           // Core::set_error(nullopt)
  std::function<void(std::string username)> set_tray_account;  // "Signed in as {}"
  std::function<void()> sign_out;                              // Core::sign_out
  std::function<StateView()> view;                             // settings_view
  // Unminimize and focus the main window when it exists.
  std::function<void()> raise_main;
};

}  // namespace vesko::service

// Who is signed in, as the service's callers read it, and what the sign-in commands change of
// the account state that Core keeps (settings, token, last error), of the credential store and
// of the tray. Core lives above this folder and implements Account; the sign-in commands' port
// is made over the application at start. Tests implement both with fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/replies.h"
#include "records/settings.h"

namespace vesko::service {

// The token and the settings of whoever is signed in, and the sign-out that follows a token
// the service refused.
class Account {
 public:
  virtual ~Account() = default;
  virtual std::optional<std::string> token() const = 0;
  virtual Settings settings() const = 0;
  virtual void sign_out() = 0;
};

class AccountPort : public Account {
 public:
  // store_session_token; the error is the store's own description.
  virtual Status store_token(std::string_view username, std::string_view token) = 0;
  // Saves server_url and username; the error is the save's description.
  virtual Status set_account(std::string server_url, std::string username) = 0;
  virtual void set_token(std::string token) = 0;
  virtual void clear_error() = 0;
  virtual void set_tray_account(std::string username) = 0;  // "Signed in as {}"
  virtual StateView view() = 0;                             // settings_view
  // Unminimize and focus the main window when it exists.
  virtual void raise_main() = 0;
};

}  // namespace vesko::service

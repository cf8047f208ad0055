// An account state for the sign-in commands: what Core, the credential store and the tray
// would hold, with a record of what was asked of them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/account_port.h"

namespace vesko::testing {

struct FakeAccount {
  std::optional<std::string> token;
  std::string server_url = "https://api.vesko.app";
  std::optional<std::string> username;
  std::optional<std::string> stored_secret;  // the credential store's entry
  std::optional<std::string> store_error;    // the credential store refuses to write
  std::optional<std::string> save_error;     // settings.json can't be written
  std::optional<std::string> tray_account;
  std::vector<std::string> calls;

  service::AccountPort port() {
    service::AccountPort p;
    p.token = [this] { return token; };
    p.server_url = [this] { return server_url; };
    p.store_token = [this](std::string_view user, std::string_view secret) -> Status {
      calls.push_back("store_token " + std::string(user));
      if (store_error) return err(*store_error);
      stored_secret = std::string(secret);
      return {};
    };
    p.set_account = [this](std::string url, std::string user) -> Status {
      calls.push_back("set_account " + url + " " + user);
      if (save_error) return err(*save_error);
      server_url = url;
      username = user;
      return {};
    };
    p.set_token = [this](std::string t) {
      calls.push_back("set_token");
      token = t;
    };
    p.clear_error = [this] { calls.push_back("clear_error"); };
    p.set_tray_account = [this](std::string user) {
      calls.push_back("tray " + user);
      tray_account = user;
    };
    p.sign_out = [this] {
      calls.push_back("sign_out");
      token.reset();
      username.reset();
    };
    p.view = [this] {
      StateView v;
      v.signed_in = token.has_value();
      v.username = username;
      v.server_url = server_url;
      return v;
    };
    p.raise_main = [this] { calls.push_back("raise_main"); };
    return p;
  }
};

}  // namespace vesko::testing

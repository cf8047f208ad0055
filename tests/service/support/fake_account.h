// An account state for the sign-in commands: what Core, the credential store and the tray
// would hold, with a record of what was asked of them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/account_port.h"

namespace vesko::testing {

// Keeps an account's state in plain public fields and exposes it to the code under test through
// port(). A test sets the fields up, runs a command on the port, then reads the fields and the
// ordered calls log. Changing calls log themselves before acting; token(), settings() and view()
// leave no trace. Setting store_error or save_error makes the matching call fail.
struct FakeAccount {
  std::optional<std::string> token;
  std::string server_url = "https://api.vesko.app";
  std::optional<std::string> username;
  std::optional<std::string> stored_secret;  // the credential store's entry
  std::optional<std::string> store_error;    // the credential store refuses to write
  std::optional<std::string> save_error;     // settings.json can't be written
  std::optional<std::string> tray_account;
  std::vector<std::string> calls;

  service::AccountPort& port() { return port_; }

 private:
  // Holds a reference to its FakeAccount, so that object must outlive users of the port; a copy's
  // port would still act on the original.
  struct Port final : service::AccountPort {
    explicit Port(FakeAccount& a) : a(a) {}
    std::optional<std::string> token() const override { return a.token; }
    Settings settings() const override {
      Settings s;
      s.server_url = a.server_url;
      s.username = a.username;
      return s;
    }
    // The attempt is logged even when refused, but stored_secret then keeps its old value. The
    // secret stays out of the log entry.
    Status store_token(std::string_view user, std::string_view secret) override {
      a.calls.push_back("store_token " + std::string(user));
      if (a.store_error) return err(*a.store_error);
      a.stored_secret = std::string(secret);
      return {};
    }
    Status set_account(std::string url, std::string user) override {
      a.calls.push_back("set_account " + url + " " + user);
      // Returning before both assignments means a failed save leaves the old server and user
      // together.
      if (a.save_error) return err(*a.save_error);
      a.server_url = url;
      a.username = user;
      return {};
    }
    void set_token(std::string t) override {
      a.calls.push_back("set_token");
      a.token = t;
    }
    void clear_error() override { a.calls.push_back("clear_error"); }
    void set_tray_account(std::string user) override {
      a.calls.push_back("tray " + user);
      a.tray_account = user;
    }
    // Leaves server_url, stored_secret and tray_account as they were.
    void sign_out() override {
      a.calls.push_back("sign_out");
      a.token.reset();
      a.username.reset();
    }
    StateView view() override {
      StateView v;
      // Follows the token alone, so a username without a token still reads as signed out.
      v.signed_in = a.token.has_value();
      v.username = a.username;
      v.server_url = a.server_url;
      return v;
    }
    void raise_main() override { a.calls.push_back("raise_main"); }
    FakeAccount& a;
  };
  Port port_{*this};
};

}  // namespace vesko::testing

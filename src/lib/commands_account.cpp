/*
 * Answers the account commands by reading their arguments and handing the work to the service
 * client. The client reaches Core, the credential store, the tray and the main window only through
 * AppAccountPort. Registration makes one Shared, and each running task holds it by shared_ptr, so
 * the port outlives every wait on the network.
 */
#include "lib/commands_account.h"

#include <memory>

#include "lib/commands_settings.h"
#include "service/account.h"
#include "shell/session.h"
#include "shell/windows.h"

namespace vesko::lib {

namespace {

// Core and the shell as the service client's sign-in steps reach them.
class AppAccountPort final : public service::AccountPort {
 public:
  explicit AppAccountPort(App& app) : app_(app) {}
  std::optional<std::string> token() const override { return app_.core->clone_token(); }
  Settings settings() const override { return app_.core->clone_settings(); }
  void sign_out() override { app_.core->sign_out(); }
  // Writes to the credential store, while set_token below changes only what Core holds; the
  // service client calls each as its own step.
  Status store_token(std::string_view username, std::string_view token) override {
    return shell::store_session_token(*app_.credentials, username, token);
  }
  Status set_account(std::string server_url, std::string username) override {
    return app_.core->set_account(std::move(server_url), std::move(username));
  }
  void set_token(std::string token) override { app_.core->set_token(std::move(token)); }
  void clear_error() override { app_.core->set_error(std::nullopt); }
  void set_tray_account(std::string username) override {
    app_.tray->set_tray_account(std::move(username));
  }
  StateView view() override { return settings_view(app_); }
  // Does nothing when there is no main window. The window is unminimized before it is asked to
  // take the focus.
  void raise_main() override {
    if (auto* main = app_.windows.find("main")) {
      main->unminimize();
      main->focus();
    }
  }

 private:
  App& app_;
};

// The port keeps its own reference to the same App, so App must outlive every task that holds
// this.
struct Shared {
  App& app;
  AppAccountPort port;
};

// Arguments are checked in order before any request goes out, and the first bad one is the answer:
// with both "username" and "password" missing, the page hears of "username".
Task<void> login(std::shared_ptr<Shared> s, Call call, Reply reply) {
  auto server = call.args.get<std::string>("serverUrl");
  if (!server) co_return reply.fail(server.error());
  auto username = call.args.get<std::string>("username");
  if (!username) co_return reply.fail(username.error());
  auto password = call.args.get<std::string>("password");
  if (!password) co_return reply.fail(password.error());
  reply.send(co_await service::login(*s->app.http, s->port, std::move(*server),
                                     std::move(*username), std::move(*password)));
}

// Takes the opener as well, because this sign-in goes through a page opened outside the window.
Task<void> login_google(std::shared_ptr<Shared> s, Call call, Reply reply) {
  auto server = call.args.get<std::string>("serverUrl");
  if (!server) co_return reply.fail(server.error());
  reply.send(
      co_await service::login_google(*s->app.http, s->port, s->app.opener, std::move(*server)));
}

// Has no failure branch: whatever the service step gives is sent as a success.
Task<void> logout(std::shared_ptr<Shared> s, Call, Reply reply) {
  reply.ok(co_await service::logout(*s->app.http, s->port));
}

Task<void> usage(std::shared_ptr<Shared> s, Call, Reply reply) {
  reply.send(co_await service::usage(*s->app.http, s->port));
}

// Needs no port: the probe uses just the HTTP client and the address the page passed, not the
// stored account.
Task<void> google_available(std::shared_ptr<Shared> s, Call call, Reply reply) {
  auto server = call.args.get<std::string>("serverUrl");
  if (!server) co_return reply.fail(server.error());
  reply.ok(co_await service::google_available(*s->app.http, std::move(*server)));
}

}  // namespace

// `app.http` and `app.core` are read when a command runs, not here, so registration may come
// before they are made. The lambdas only start the coroutines and pass `shared` by value, so a
// running task doesn't depend on the lambda's captures.
void register_account_commands(Dispatcher& dispatcher, App& app) {
  auto shared = std::make_shared<Shared>(Shared{app, AppAccountPort(app)});
  dispatcher.as_task(
      "login", [shared](Call c, Reply r) { return login(shared, std::move(c), std::move(r)); });
  dispatcher.as_task("login_google", [shared](Call c, Reply r) {
    return login_google(shared, std::move(c), std::move(r));
  });
  dispatcher.as_task(
      "logout", [shared](Call c, Reply r) { return logout(shared, std::move(c), std::move(r)); });
  dispatcher.as_task(
      "usage", [shared](Call c, Reply r) { return usage(shared, std::move(c), std::move(r)); });
  dispatcher.as_task("google_available", [shared](Call c, Reply r) {
    return google_available(shared, std::move(c), std::move(r));
  });
}

}  // namespace vesko::lib

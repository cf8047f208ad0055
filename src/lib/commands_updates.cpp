#include "lib/commands_updates.h"

#include "base/folders.h"
#include "updates/whats_new.h"

namespace vesko::lib {

void register_update_commands(Dispatcher& dispatcher, App& app) {
  dispatcher.on_main_thread("update_state", [&app](const Call&, Reply& reply) {
    reply.ok(app.notice->current_update_state());
  });
  dispatcher.on_main_thread("update_later", [&app](const Call&, Reply& reply) {
    app.notice->snooze_update();
    reply.null();
  });
  dispatcher.on_main_thread(
      "whats_new", [&app](const Call&, Reply& reply) { reply.ok(app.notice->whats_new()); });
  dispatcher.on_main_thread("whats_new_dismiss", [&app](const Call&, Reply& reply) {
    updates::dismiss_whats_new(*app.notice, folders::config_dir());
    reply.null();
  });
}

}  // namespace vesko::lib

/*
 * Builds the recovery state over the note session's host and routes the page commands to it.
 * AppBusy tells the recoveries whether a dictation or note session is running; it refers to Core
 * and Notes, so both must exist before create_recoveries and outlive it.
 */
#include "lib/commands_recovery.h"

#include "lib/commands_common.h"
#include "lib/commands_notes.h"
#include "notes/scan.h"

namespace vesko::lib {

namespace {

// A dictation or a note session under way.
class AppBusy final : public notes::AppActivity {
 public:
  AppBusy(Core& core, notes::Notes& notes) : core_(core), notes_(notes) {}
  bool app_busy() override {
    // Either one is enough: any dictation status other than idle counts as busy, even with no note
    // session.
    return core_.read_status() != DictationStatus::idle || notes::notes_session_active(notes_);
  }

 private:
  Core& core_;
  notes::Notes& notes_;
};

}  // namespace

void create_recoveries(App& app) {
  // Made before Recoveries, whose constructor is handed a reference to it.
  app.activity = std::make_unique<AppBusy>(*app.core, *app.notes);
  app.recoveries =
      std::make_unique<notes::Recoveries>(*app.notes_host, *app.activity, *app.pending_summaries);
}

void register_recovery_commands(Dispatcher& dispatcher, App& app) {
  dispatcher.on_blocking_pool("recover_start", [&app](const Call& call, Reply& reply) {
    auto id = call.args.get<std::int64_t>("id");
    if (!id) return reply.fail(id.error());
    reply.send(notes::recover_start_body(*app.recoveries, *id));
  });
  dispatcher.on_main_thread("recover_cancel", [&app](const Call& call, Reply& reply) {
    auto id = call.args.get<std::int64_t>("id");
    if (!id) return reply.fail(id.error());
    // The result of the cancel call is the reply itself, so the page learns what came of it.
    reply.ok(app.recoveries->cancel_recovery(*id));
  });
  // Takes the owning pointer rather than the object it points to, so registering doesn't need
  // Recoveries to exist yet.
  dispatcher.as_task("recover_all", subsystem_command(app.recoveries, notes::recover_all));
  dispatcher.as_task("recover_pending",
                     subsystem_command(app.recoveries, notes::pending_recoveries));
}

void start_startup_recovery(App& app) {
  notes::spawn_startup_recovery(*app.recoveries);
}

}  // namespace vesko::lib

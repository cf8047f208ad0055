#include "lib/commands_updates.h"

#include <chrono>
#include <future>
#include <memory>

#include "base/folders.h"
#include "base/log.h"
#include "lib/commands_recovery.h"
#include "notes/session.h"
#include "records/events.h"
#include "updates/install.h"
#include "updates/markers.h"
#include "updates/update_task.h"
#include "updates/version.h"
#include "updates/whats_new.h"

namespace vesko::lib {
namespace {

// Window state lives on the event-loop thread; the restart task asks there and gives up after
// a moment, taking an unanswered question as a hidden window.
bool main_window_visible(App& app) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  post_to_main([&app, answer] {
    platform::Window* main = app.windows.find("main");
    answer->set_value(main && main->is_visible());
  });
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return future.get();
}

std::optional<std::string> install_kept_update(App& app, const updates::DownloadedUpdate& update) {
  auto executable = updates::running_executable();
  if (!executable) return updates::installer_error_text(executable.error());
  log::flush();
  return updates::installer_error_text(updates::install_and_exec(*executable, update, app.args));
}

updates::RestartDeps restart_deps(App& app) {
  updates::RestartDeps d;
  d.notice = app.notice.get();
  d.clock = &real_clock();
  d.activity = &app.ui_activity;
  d.busy = busy_probes(app);
  d.emit_restarting = [&app] { app.emitter->emit(events::update_restarting); };
  d.main_window_visible = [&app] { return main_window_visible(app); };
  d.write_marker = [](std::string_view name) {
    updates::write_marker(folders::config_dir(), name);
  };
  d.take_markers = [&app] {
    if (auto config = folders::config_dir()) {
      updates::take_reopen_window(*config, app.came_back_after_update);
      updates::take_start_quietly(*config);
    }
  };
  d.run_installer = [&app] {
    return app.kept_update.install([&app](const updates::DownloadedUpdate& update) {
      return install_kept_update(app, update);
    });
  };
  return d;
}

}  // namespace

updates::UpdaterConfig updater_config(const App& app) {
  updates::UpdaterConfig c;
  c.endpoints = app.context.updater.endpoints;
  c.pubkey = app.context.updater.pubkey;
  c.running_version = std::string(updates::running_version());
  c.platform = updates::current_platform();
  return c;
}

updates::BusyProbes busy_probes(App& app) {
  updates::BusyProbes probes;
  probes.dictation = [&app] {
    return app.core && app.core->read_status() != DictationStatus::idle;
  };
  probes.note_session = [&app] { return app.notes && notes::notes_session_active(*app.notes); };
  probes.note_session_starts = [] { return notes::notes_starting().load() != 0; };
  probes.summaries = [&app] { return app.summarizer && app.summarizer->busy(); };
  probes.import_decoding = [&app] { return app.importer && app.importer->reading_or_decoding(); };
  probes.recoveries = [&app] { return recoveries_busy(app); };
  return probes;
}

void request_update_now(App& app) {
  updates::request_update_now(*app.notice, [&app] { start_restart_into_update(app); });
}

void start_restart_into_update(App& app) {
  spawn(updates::restart_into_update(restart_deps(app)), "restart-into-update");
}

void start_update_loop(App& app) {
  // A build without the signing key refuses every update: checking would only fail each time.
  if (app.context.updater.pubkey.empty()) {
    log::info("vesko_lib::updates", "updates are off: this build has no update signing key");
    return;
  }
  updates::UpdateLoopDeps d;
  d.notice = app.notice.get();
  d.clock = &real_clock();
  d.check_and_download = [&app] {
    std::function<updates::UpdaterResult<updates::Updater>()> build =
        [config = updater_config(app)] { return updates::Updater::build(config); };
    return updates::check_and_download_update(*app.notice, app.kept_update, std::move(build));
  };
  d.start_restart = [&app] { start_restart_into_update(app); };
  spawn(updates::update_loop(std::move(d)), "update-loop");
}

void register_update_commands(Dispatcher& dispatcher, App& app) {
  dispatcher.on_main_thread("update_state", [&app](const Call&, Reply& reply) {
    reply.ok(app.notice->current_update_state());
  });
  dispatcher.on_main_thread("update_now", [&app](const Call&, Reply& reply) {
    request_update_now(app);
    reply.null();
  });
  dispatcher.on_main_thread("update_later", [&app](const Call&, Reply& reply) {
    app.notice->snooze_update();
    reply.null();
  });
  dispatcher.on_main_thread(
      "whats_new", [&app](const Call&, Reply& reply) { reply.ok(app.notice->whats_new()); });
  dispatcher.in_order("whats_new_dismiss", [&app](const Call&, Reply& reply) {
    updates::dismiss_whats_new(*app.notice, folders::config_dir());
    reply.null();
  });
}

}  // namespace vesko::lib

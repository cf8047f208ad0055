/*
 * Joins the update engine to the running application. Host classes answer the engine from the App:
 * what work is under way, whether the main window shows, how to fetch and how to install. The
 * update loop runs as one task and is given the App's kept update to download into; a restart runs
 * as another task, which can ask about that work and installs from the same kept update. Restarts
 * begin in the loop or through an update-now request, and these paths meet in
 * start_restart_into_update. Both tasks hold the App by reference, so it must outlive them.
 */
#include "lib/commands_updates.h"

#include <chrono>
#include <future>
#include <memory>

#include "base/folders.h"
#include "base/log.h"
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
  // The promise is shared because the wait below can give up while the posted closure is still
  // queued; a late set_value then still finds a live promise.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  post_to_main([&app, answer] {
    platform::Window* main = app.windows.find("main");
    answer->set_value(main && main->is_visible());
  });
  // Blocks the calling thread for up to two seconds, so it must not run on the event-loop thread,
  // which has to run the closure.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return future.get();
}

std::optional<std::string> install_kept_update(App& app, const updates::DownloadedUpdate& update) {
  auto executable = updates::running_executable();
  if (!executable) return updates::installer_error_text(executable.error());
  // Flushed first, because an exec that succeeds replaces the process and no later line here would
  // run.
  log::flush();
  return updates::installer_error_text(updates::install_and_exec(*executable, update, app.args));
}

// What a restart would cut off: dictation, a note, a summary, an import or a recovery under way.
class AppWork final : public updates::WorkInProgress {
 public:
  explicit AppWork(App& app) : app_(app) {}
  bool busy() override {
    // The subsystems are asked in turn and the first that is busy settles it. A note that is still
    // starting counts too: with no active session but notes_starting at 1, the answer is true.
    return app_.core->read_status() != DictationStatus::idle ||
           notes::notes_session_active(*app_.notes) || notes::notes_starting().load() != 0 ||
           app_.summarizer->busy() || app_.importer->reading_or_decoding() ||
           app_.recoveries->recoveries_busy();
  }

 private:
  App& app_;
};

class AppRestartHost final : public updates::RestartHost {
 public:
  explicit AppRestartHost(App& app) : app_(app) {}
  void announce_restart() override { app_.emitter->emit(events::update_restarting); }
  bool main_window_visible() override { return lib::main_window_visible(app_); }
  void write_marker(std::string_view name) override {
    updates::write_marker(folders::config_dir(), name);
  }
  void take_markers() override {
    // Without a config folder no marker is taken, and came_back_after_update keeps the value it
    // had.
    if (auto config = folders::config_dir()) {
      updates::take_reopen_window(*config, app_.came_back_after_update);
      updates::take_start_quietly(*config);
    }
  }
  std::optional<std::string> run_installer() override {
    return app_.kept_update.install([this](const updates::DownloadedUpdate& update) {
      return install_kept_update(app_, update);
    });
  }

 private:
  App& app_;
};

class AppUpdateLoopHost final : public updates::UpdateLoopHost {
 public:
  explicit AppUpdateLoopHost(App& app) : app_(app) {}
  Task<updates::UpdaterResult<bool>> check_and_download() override {
    // The closure carries its own copy of the configuration, so building the updater later reads
    // nothing from the App.
    std::function<updates::UpdaterResult<updates::Updater>()> build =
        [config = updater_config(app_)] { return updates::Updater::build(config); };
    return updates::check_and_download_update(*app_.notice, app_.kept_update, std::move(build));
  }
  void start_restart() override { start_restart_into_update(app_); }

 private:
  App& app_;
};

Task<void> update_loop(App& app) {
  // The inner loop refers to this host, so the host lives in this coroutine's frame until the
  // awaited loop ends. Returning the inner task directly would destroy the host too early.
  AppUpdateLoopHost host(app);
  auto loop = updates::update_loop({*app.notice, real_clock(), host});
  co_await std::move(loop);
}

// The task holds its share of the work it asks about.
Task<void> restart_into_update(App& app, std::shared_ptr<updates::WorkInProgress> work) {
  AppRestartHost host(app);
  auto restart =
      updates::restart_into_update({*app.notice, real_clock(), app.ui_activity, *work, host});
  co_await std::move(restart);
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

std::unique_ptr<updates::WorkInProgress> work_in_progress(App& app) {
  return std::make_unique<AppWork>(app);
}

void request_update_now(App& app) {
  updates::request_update_now(*app.notice, [&app] { start_restart_into_update(app); });
}

void start_restart_into_update(App& app, std::shared_ptr<updates::WorkInProgress> work) {
  // Each call spawns a task without looking for one already running; that rule rests on the
  // callers.
  spawn(restart_into_update(app, std::move(work)), "restart-into-update");
}

void start_restart_into_update(App& app) {
  start_restart_into_update(app, work_in_progress(app));
}

void start_update_loop(App& app) {
  // A build without the signing key refuses every update: checking would only fail each time.
  if (app.context.updater.pubkey.empty()) {
    log::info("vesko_lib::updates", "updates are off: this build has no update signing key");
    return;
  }
  spawn(update_loop(app), "update-loop");
}

void register_update_commands(Dispatcher& dispatcher, App& app,
                              std::shared_ptr<updates::WorkInProgress> work) {
  dispatcher.on_main_thread("update_state", [&app](const Call&, Reply& reply) {
    reply.ok(app.notice->current_update_state());
  });
  // The null answer means that the request was taken, not that an update was installed. The
  // closure shares `work`, which therefore lives as long as the registration.
  dispatcher.on_main_thread("update_now", [&app, work](const Call&, Reply& reply) {
    updates::request_update_now(*app.notice,
                                [&app, work] { start_restart_into_update(app, work); });
    reply.null();
  });
  dispatcher.on_main_thread("update_later", [&app](const Call&, Reply& reply) {
    app.notice->snooze_update();
    reply.null();
  });
  dispatcher.on_main_thread(
      "whats_new", [&app](const Call&, Reply& reply) { reply.ok(app.notice->whats_new()); });
  // Unlike the four commands above, this one is handed the config folder and runs on the blocking
  // pool, in line with the other in_order commands.
  dispatcher.in_order("whats_new_dismiss", [&app](const Call&, Reply& reply) {
    updates::dismiss_whats_new(*app.notice, folders::config_dir());
    reply.null();
  });
}

}  // namespace vesko::lib

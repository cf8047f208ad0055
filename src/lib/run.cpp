// The entry: the compiled-in configuration, the choice between the window application and the
// tools server, logging, the panic hook, the shell's registrations, and the event loop.
#include "lib/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/folders.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/program_file.h"
#include "lib/app.h"
#include "lib/commands_notes.h"
#include "lib/dispatch.h"
#include "lib/ending.h"
#include "lib/entry.h"
#include "lib/log_file.h"
#include "lib/setup.h"
#include "platform/login_item.h"
#include "platform/media_engine.h"
#include "shell/app_context.h"
#include "shell/pages_engine.h"
#include "shell/windows.h"

namespace vesko {

namespace {

constexpr std::string_view kTarget = "vesko_lib";

// The configuration and the page table are large; they are built on a thread of their own
// only to give that a big stack.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::AppContext> context;
};

void* build_context(void* data) {
  pthread_setname_np(pthread_self(), "vesko-context");
  auto* job = static_cast<ContextJob*>(data);
  try {
    auto built = shell::build_app_context();
    if (built) job->context = std::move(built).value();
  } catch (...) {
    // Reported by the caller as a failed build.
  }
  return nullptr;
}

shell::AppContext build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                 pthread_create(&thread, &attr, build_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }
  return *std::move(job.context);
}

// The dictation side of the shortcut handler: every event becomes a job on the hotkey worker.
// The shortcuts are opened after Core and report nothing before the event loop runs, which is
// after the dictation was made.
class CoreShortcuts final : public shell::ShortcutTarget {
 public:
  explicit CoreShortcuts(App& app) : app_(app) {}
  bool hotkeys_paused() override { return app_.core->hotkeys_paused(); }
  shell::HotkeyIds registered_hotkey_ids() override { return app_.core->registered_hotkey_ids(); }
  void queue_dictation_job(bool pressed) override {
    queue_hotkey_job([this, pressed] { app_.dictation->on_hotkey(pressed); });
  }
  void queue_notes_toggle_job() override { lib::queue_notes_toggle(app_); }
  void queue_bookmark_job() override { lib::queue_bookmark(app_); }

 private:
  App& app_;
};

// A later start's arguments, answered on the event-loop thread once the windows exist.
class AppSecondStart final : public platform::SecondStartTarget {
 public:
  explicit AppSecondStart(App& app) : app_(app) {}
  void on_second_instance(platform::Handover handover) override {
    answer_second_start(app_, handover.args, handover.cwd);
  }

 private:
  App& app_;
};

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The single-instance guard, or its stand-in; nothing when this start handed its arguments to
// the running copy.
std::optional<std::unique_ptr<platform::InstanceGuard>> claim_instance(App& app) {
  auto folder = platform::default_instance_folder();
  if (!folder) return std::make_unique<platform::NoInstanceGuard>("no runtime folder");
  auto claim =
      platform::SingleInstance::claim(*folder, {app.args, working_folder()}, *app.second_start);
  if (!claim) return std::make_unique<platform::NoInstanceGuard>(claim.error());
  if (!claim->first) return std::nullopt;
  return std::move(claim->first);
}

// The shell's plugins and handlers in their registration order: the single-instance guard
// (on_second_instance), the login item (launch arguments ["--autostart"]), the shortcut
// handler's target (global shortcuts are opened with the hotkeys), the updater, native file
// dialogs; then the command dispatcher, the window-event handler and the setup hook. Returns
// false when this start handed its arguments to the running copy and is to end with code 0.
bool register_shell(App& app) {
  app.second_start = std::make_unique<AppSecondStart>(app);
  auto guard = claim_instance(app);
  if (!guard) return false;
  app.instance = std::move(*guard);

  auto entry = folders::autostart_file();
  auto exe = running_command();
  if (entry && exe) {
    std::optional<platform::EntryIcon> icon;
    auto icon_file = folders::icon_file();
    auto png = shell::app_icon_png(*app.context.pages);
    if (icon_file && png)
      icon = platform::EntryIcon{*icon_file, std::move(*png)};
    else
      log::warn(kTarget, "login item: {}, so its entry goes without an icon",
                png ? "no data folder" : png.error());
    app.login_item = std::make_unique<platform::XdgLoginItem>(
        *entry, *exe, std::vector<std::string>{"--autostart"}, std::move(icon));
  } else {
    app.login_item = std::make_unique<platform::NoLoginItem>(
        entry ? "the running executable is unknown" : "the autostart folder is unknown");
  }

  app.shortcut_target = std::make_unique<CoreShortcuts>(app);

  app.inline_target = std::make_unique<AppInlineTarget>(app);
  app.commands = std::make_unique<lib::Dispatcher>(*app.inline_target);
  return true;
}

// Builds the web engine and the main window (hidden), as the configuration defines it.
Status build_shell(App& app) {
  app.credentials = platform::make_secret_service_store();
  auto options = shell::web_engine_options(app.context, *app.commands);
  if (!options) return err(options.error());
  if (options->assets) app.asset_base = options->assets->base();
  app.engine = std::make_unique<platform::WebEngine>(std::move(*options), app.links);
  app.emitter = std::make_unique<shell::EngineEmitter>(*app.engine);

  shell::set_window_icon(*app.context.pages);
  auto window = platform::GtkAppWindow::create(platform::main_window_options());
  if (!window) return err(window.error());
  auto view = app.engine->create_view("main", app.context.main_window.page);
  // The media engine's plugin list is for the first recording played, not for the first page:
  // its helper, a whole start of the program's file, runs once the main page has loaded rather
  // than beside it. The running file itself, even once an update has put another in its place.
  view->after_load([] { platform::prepare_media_engine("/proc/self/exe"); });
  (*window)->set_content(view->widget());
  app.views.push_back(std::move(view));
  app.windows.add(std::move(*window)).set_event_handler(window_event_handler(app));
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (is_mcp_mode(args)) return serve_tools(args);

  shell::AppContext context = build_context_on_big_stack();

  log::LogOptions options = log::options_from_env();
  if (auto file = open_log_file()) options.file = std::move(*file);
  if (auto installed = log::init(std::move(options)); !installed) fatal(installed.error());

  install_panic_hook();

  if (!platform::init_toolkit(&argc, &argv)) fatal("error while building Vesko");

  // Lives until the process ends: its end (ending.h) and an update install end it without
  // running static destructors.
  static App app;
  app.context = std::move(context);
  app.args = std::move(args);
  if (!register_shell(app)) return 0;
  lib::watch_end_signals(app);
  if (auto built = build_shell(app); !built) {
    log::error(kTarget, "building the shell: {}", built.error());
    fatal("error while building Vesko");
  }
  app.instance->listen();

  // The setup hook runs once the loop is ready, before any page is answered.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer) -> gboolean {
        if (auto done = setup_app(app); !done) fatal("Failed to setup app: " + done.error());
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);

  gtk_main();
  return 0;
}

}  // namespace vesko

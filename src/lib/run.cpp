// The entry: the compiled-in configuration, the choice between the window application and the
// tools server, logging, the panic hook, the shell's registrations, and the event loop.
#include "lib/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <optional>

#include "base/log.h"
#include "base/panic.h"
#include "lib/log_file.h"
#include "mcp/mcp_main.h"
#include "shell/app_context.h"

namespace vesko {

namespace {

// The configuration and the page table are large; they are built on a thread of their own
// only to give that a big stack.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::AppContext> context;
};

void* build_context(void* data) {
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

// The shell's plugins and handlers, registered in this order: the single-instance guard
// (on_second_instance), the login item (launch arguments ["--autostart"]), global shortcuts
// (on_global_shortcut), the updater, native file dialogs; then the command dispatcher, the
// window-event handler (on_window_event) and the setup hook (setup_app). Each subsystem adds
// its registration at its place in this list.
void register_shell(const shell::AppContext& context) {
  (void)context;
}

}  // namespace

bool is_mcp_mode(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "mcp";
}

int run(int argc, char** argv) {
  shell::AppContext context = build_context_on_big_stack();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (is_mcp_mode(args)) {
    // Nothing else is set up, so the server can run beside a running window application.
    return mcp::mcp_main(context.identity.identifier,
                         std::vector<std::string>(args.begin() + 1, args.end()));
  }

  log::LogOptions options = log::options_from_env();
  if (auto file = open_log_file()) options.file = std::move(*file);
  if (auto installed = log::init(std::move(options)); !installed) fatal(installed.error());

  install_panic_hook();

  if (!gtk_init_check(&argc, &argv)) fatal("error while building Vesko");
  register_shell(context);

  gtk_main();
  return 0;
}

}  // namespace vesko

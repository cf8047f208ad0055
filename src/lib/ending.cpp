#include "lib/ending.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/bell.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/runtime.h"
#include "lib/app.h"

namespace vesko::lib {

namespace {

constexpr std::string_view kTarget = "vesko_lib";

// How long the end waits for the note session's save, an import and the requests under way:
// a session manager gives a program some seconds after SIGTERM before it kills it.
constexpr std::chrono::seconds kGrace{4};
// How long the end waits for the clipboard manager to take the clipboard's text.
constexpr std::chrono::milliseconds kClipboardHandOver{1500};

// Nothing is left that the end waits for. Each part rings ending_bell() when its share of this
// may have changed.
bool settled(App& app) {
  if (!notes::session_settled(*app.notes)) return false;
  if (app.importer->runs_in_flight() != 0) return false;
  return app.http->in_flight() == 0;
}

// The text the user may still want on the clipboard outlives the program when the desktop has a
// clipboard manager; a manager that doesn't answer holds the end no longer than the bound.
Task<void> hand_over_clipboard(TextOutlet& outlet) {
  auto handed = std::make_shared<std::atomic<bool>>(false);
  asio::post(blocking_pool(), [&outlet, handed] {
    run_guarded("clipboard hand-over", [&] { outlet.hand_over_clipboard(); });
    handed->store(true);
    ending_bell().ring();
  });
  const auto deadline = std::chrono::steady_clock::now() + kClipboardHandOver;
  bool in_time = true;
  while (in_time && !handed->load()) in_time = co_await ending_bell().wait_until(deadline);
  if (!handed->load()) log::warn(kTarget, "ending: the clipboard manager didn't answer in time");
}

Task<void> finish_ending(App& app) {
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  bool in_time = true;
  while (in_time && !settled(app)) in_time = co_await ending_bell().wait_until(deadline);
  if (!settled(app)) log::warn(kTarget, "ending: work still under way is left for the next start");
  app.history->close();
  co_await hand_over_clipboard(*app.paster);
  log::info(kTarget, "ending: done");
  exit_now(0);
}

gboolean on_end_signal(gpointer data) {
  end_program(*static_cast<App*>(data), "a signal asked Vesko to end");
  return G_SOURCE_CONTINUE;
}

}  // namespace

void end_program(App& app, std::string_view why) {
  if (app.stop.stop_requested()) {
    log::warn(kTarget, "ending at once: {}", why);
    exit_now(0);
  }
  log::info(kTarget, "ending: {}", why);
  // The note session's recording stops and its file is completed from here (its ending is
  // under the program's stop); what follows waits for the rest.
  app.stop.request_stop();
  spawn(finish_ending(app), "ending");
}

void watch_end_signals(App& app) {
  // GLib's handler only notes the signal; the work runs on the event loop.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, on_end_signal, &app);
}

void exit_now(int code) {
  // The end may come from a task thread, and other threads may still be at work: static
  // destructors would run under them, so the process ends without running any.
  log::flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace vesko::lib

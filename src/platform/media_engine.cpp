/*
 * Has a child process list the GStreamer plugins, so a slow scan doesn't hold up the caller. The
 * parent starts the given program with the listing argument, and a detached thread collects what
 * the child writes to stderr and then its exit status. Status 0 is logged as success; otherwise
 * the child's own text is the reason in the warning.
 */
#include "platform/media_engine.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/runtime.h"

// POSIX leaves this declaration to the program. It is passed on so the child runs with the same
// environment.
extern char** environ;

namespace vesko::platform {

namespace {

constexpr std::string_view kTarget = "vesko_lib::media";

void warn(std::string_view why) {
  log::warn(kTarget, "the media engine's plugins couldn't be listed: {}", why);
}

}  // namespace

// Returns 0 for success and 1 for failure, like an exit status, with the reason on stderr.
int list_media_plugins() {
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) return 0;
  std::fprintf(stderr, "%s", error && error->message ? error->message : "no reason given");
  return 1;
}

void prepare_media_engine(const std::filesystem::path& program) {
  // One attempt per process: later calls do nothing, even if the first failed or they name another
  // program.
  static std::once_flag once;
  std::call_once(once, [&program] {
    int pipe[2];
    // Close-on-exec keeps both ends from leaking into programs started elsewhere. The copy made on
    // the child's stderr doesn't inherit the flag and stays open there.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return warn(std::strerror(errno));
    // A fresh process, started the way that is safe with other threads running.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    // Held in strings because argv needs writable characters.
    std::string name = "vesko", argument(kMediaListArgument);
    char* argv[] = {name.data(), argument.data(), nullptr};
    pid_t child = -1;
    // Returns the error number instead of setting errno.
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    // The parent's write end is closed next: while it stayed open, the reading thread would never
    // see the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
      ::close(pipe[0]);
      return warn(std::strerror(spawned));
    }
    const int from_child = pipe[0];
    // Detached: it only waits for the plugin scan's process, which may take minutes.
    spawn_thread("vesko-media", [child, from_child] {
      std::string why;
      char buffer[512];
      // Reads to the end before waiting: a child that filled the pipe would otherwise block on
      // writing while the parent blocked on its exit.
      for (;;) {
        const ssize_t got = ::read(from_child, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        why.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(from_child);
      int status = 0;
      pid_t waited;
      do {
        waited = ::waitpid(child, &status, 0);
      } while (waited < 0 && errno == EINTR);
      if (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        log::debug(kTarget, "the media engine's plugin list is up to date");
        return;
      }
      // If the child wrote nothing, the reason is either its early end or the error waitpid() left
      // in errno.
      if (why.empty()) why = waited == child ? "its process ended early" : std::strerror(errno);
      warn(why);
    }).detach();
  });
}

}  // namespace vesko::platform

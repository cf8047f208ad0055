#include "platform/media_engine.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"

namespace vesko::platform {

namespace {

constexpr std::string_view kTarget = "vesko_lib::media";

// The child: initialising the engine reads the list and, where it is missing or stale, scans
// the plugins in a helper process and writes the list back for every later process of this
// user. Why it failed goes back through `out`.
[[noreturn]] void list_plugins(int out) {
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) ::_exit(0);
  const std::string why = error && error->message ? error->message : "no reason given";
  (void)write_all(out, why);
  ::_exit(1);
}

}  // namespace

void prepare_media_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      log::warn(kTarget, "the media engine's plugins couldn't be listed: {}", std::strerror(errno));
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      list_plugins(pipe[1]);
    }
    const int fork_error = errno;
    ::close(pipe[1]);
    if (child < 0) {
      ::close(pipe[0]);
      log::warn(kTarget, "the media engine's plugins couldn't be listed: {}",
                std::strerror(fork_error));
      return;
    }
    const int from_child = pipe[0];
    spawn_thread("vesko-media", [child, from_child] {
      std::string why;
      char buffer[512];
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
      if (why.empty()) why = waited == child ? "its process ended early" : std::strerror(errno);
      log::warn(kTarget, "the media engine's plugins couldn't be listed: {}", why);
    }).detach();
  });
}

}  // namespace vesko::platform

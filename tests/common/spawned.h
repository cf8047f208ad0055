// A program a test starts and ends with itself: a terminal to dictate into, a bus daemon.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>

namespace vesko::testing {

class Spawned {
 public:
  // `own_group`: in a process group of its own, so whatever it starts ends with it too.
  explicit Spawned(std::vector<std::string> argv, bool own_group = false) : own_group_(own_group) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    started_ = g_spawn_async(
        nullptr, args.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        own_group ? +[](gpointer) { setpgid(0, 0); } : nullptr, nullptr, &pid_, &error);
    if (error) {
      why_ = error->message;
      g_error_free(error);
    }
  }
  ~Spawned() {
    if (!started_) return;
    kill(own_group_ ? -pid_ : pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }

 private:
  bool own_group_ = false;
  GPid pid_ = 0;
  bool started_ = false;
  std::string why_;
};

}  // namespace vesko::testing

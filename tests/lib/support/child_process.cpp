/*
 * Runs a program as a child process with pipes on its three standard streams and an adjusted copy
 * of this process's environment, then collects how it ended. start_child hands the pid and the
 * pipe ends to the caller, who must reap the one and close the others; end_child does both. The
 * functions that reap share decode, so they report an end in the same form. A child can be reaped
 * just once: after poll_child has given a value, wait_child finds nothing to wait for and returns
 * -1.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesko::testing_support {

namespace {

// An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::map<std::string, std::string> own_folders(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "runtime");
  // Set explicitly because the mode of a newly made folder depends on the umask.
  chmod((root / "runtime").c_str(), 0700);
  return {{"HOME", (root / "home").string()},
          {"XDG_STATE_HOME", (root / "state").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_RUNTIME_DIR", (root / "runtime").string()},
          {"NO_COLOR", "1"}};
}

Child start_child(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& set,
                  const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Inherited entries that `set` replaces are left out here and added below, so that HOME, for
    // example, doesn't appear twice.
    bool drop = set.count(name) > 0;
    for (const auto& u : unset) drop = drop || u == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);

  // These arrays point into the strings of argv and env, so neither may change before the spawn.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  int in[2], out[2], errp[2];
  // Close-on-exec keeps this process's pipe ends out of the child; dup2 clears the flag on the
  // copies at 0, 1 and 2. A child that inherited the write end of its own input would never see it
  // end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errp[1], 2);
  Child child;
  // Doesn't search PATH, so argv[0] must be a path to the executable.
  int rc = posix_spawn(&child.pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process kept a write end of the output pipes open, read_all would never reach their
  // end.
  close(in[0]);
  close(out[1]);
  close(errp[1]);
  // posix_spawn returns its error number, unlike pipe2 above, which sets errno.
  if (rc != 0) throw std::runtime_error(std::strerror(rc));
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  child.stderr_fd = errp[0];
  return child;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode(status);
}

int end_child(Child& child) {
  ::kill(child.pid, SIGTERM);
  // The pipes stay open until the child has ended, so that its last output doesn't hit a closed
  // pipe.
  const int code = wait_child(child.pid);
  for (int* fd : {&child.stdin_fd, &child.stdout_fd, &child.stderr_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  return code;
}

std::optional<int> poll_child(pid_t pid) {
  int status = 0;
  // Gives 0 while the child runs, which becomes nullopt, as does a failure.
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid) return decode(status);
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for a condition that came true during the final sleep or a limit of zero.
  return done();
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vesko::testing_support

// Starts the real executable for whole-process tests, with chosen environment changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesko::testing_support {

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end of the child's standard input
  int stdout_fd = -1;  // read end of its standard output
  int stderr_fd = -1;  // read end of its standard error
};

// `unset` lists variables removed from the child's environment; `set` adds or replaces.
Child start_child(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& set,
                  const std::vector<std::string>& unset = {});

// The variables that give a started program a home, state, configuration, data, cache and
// runtime folder of its own below `root` (the runtime folder is made, private, as the login
// session's is), and plain log lines.
std::map<std::string, std::string> own_folders(const std::filesystem::path& root);

// Reads until the other end closes.
std::string read_all(int fd);

// Waits for the child; its exit code, or 128 + the signal that ended it.
int wait_child(pid_t pid);

// Asks the child to end (SIGTERM), waits for it and closes its pipes; its exit code as
// wait_child gives it.
int end_child(Child& child);

// The exit status if the child has ended already.
std::optional<int> poll_child(pid_t pid);

// Checks `done` every 20 ms until it holds or `limit` has passed; its last answer.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// The whole file, or "" when it can't be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace vesko::testing_support

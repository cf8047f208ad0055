// The threads of a process as the system shows them: their names in /proc/PID/task/*/comm.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace vesko::testing {

inline std::multiset<std::string> thread_names(pid_t pid = ::getpid()) {
  std::multiset<std::string> names;
  std::error_code ec;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

// This process's threads named `name`.
inline int threads_named(std::string_view name) {
  return static_cast<int>(thread_names().count(std::string(name)));
}

}  // namespace vesko::testing

// Waiting, in real time, for a task on the runtime to get somewhere.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vesko::testing_support {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vesko::testing_support

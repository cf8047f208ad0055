// The waiting steps a note session shares with recovery and import: a stop signal that wakes
// every waiter at once, a sleep that a raised signal cuts short, and the pause between two
// status requests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/runtime.h"

namespace vesko::notes {

// A flag with a wake-up. raise() may come from any thread; a waiter that registered before it
// read the flag never misses a raise.
class StopSignal {
 public:
  void raise();
  bool raised() const { return flag_.load(); }
  // Only between sessions: clears the flag for the next one.
  void clear() { flag_.store(false); }

  // Registers the timer to be cancelled by raise(); false (nothing registered) when the signal
  // is raised already.
  bool add_waiter(const std::shared_ptr<asio::steady_timer>& timer);
  void remove_waiter(const std::shared_ptr<asio::steady_timer>& timer);

 private:
  std::atomic<bool> flag_{false};
  std::mutex mu_;
  std::vector<std::weak_ptr<asio::steady_timer>> waiters_;
};

// Waits `d` on `clock`, or less when the signal is raised before that. Callers read the flag
// afterwards.
Task<void> sleep_or_stop(Clock& clock, std::chrono::steady_clock::duration d, StopSignal& signal);

// Returns once the signal is raised.
Task<void> wait_until_stopped(Clock& clock, StopSignal& signal);

// sleep_or_stop with a signal, a plain wait without one.
Task<void> poll_pause(Clock& clock, std::chrono::steady_clock::duration d, StopSignal* signal);

}  // namespace vesko::notes

// A wake-up for one waiting task: anything may ring it, from any thread, and the task that
// waits on it looks again at whatever it waits for. A ring while nobody waits is kept for the
// next wait, so a change between the task's look and its wait is never missed.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <mutex>

#include "base/runtime.h"

namespace vesko {

class Bell {
 public:
  // From any thread.
  void ring();
  // Returns once the bell rings (true; at once when it rang since the last wait) or at
  // `deadline` (false). One task waits at a time.
  Task<bool> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;  // a leaf: nothing else is taken while it is held
  bool rung_ = false;
  std::shared_ptr<asio::steady_timer> timer_;  // the wait under way, on the waiter's executor
};

// Rung wherever work that the program's end waits for has ended or moved on: a transfer, an
// import run, a step of a note session.
Bell& ending_bell();

}  // namespace vesko

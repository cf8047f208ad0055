// The tasks an object starts for itself, so that none of them outlives it: the owner's end
// stops them (each task's stop is a child of the set's) and waits until each has returned. The
// program's own objects live until the process ends; the tests' end with each test.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"

namespace vesko {

class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() {
    // A task that is being waited for may still start another (a stop starts the finish), so
    // the end goes round until no task is left; what starts from now on is stopped at once.
    stop_.request_stop();
    for (;;) {
      std::vector<TaskHandle> running;
      {
        std::lock_guard lock(mutex_);
        running.swap(tasks_);
      }
      if (running.empty()) return;
      // A task in a blocking closure finishes that closure first; the wait is short.
      for (const auto& task : running) {
        while (!task.done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  void spawn(Task<void> task, std::string name) {
    TaskHandle handle = vesko::spawn(std::move(task), std::move(name), stop_.token());
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.done(); });
    tasks_.push_back(std::move(handle));
  }

  // How many of its tasks have not ended yet.
  std::size_t running() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [](const TaskHandle& t) { return !t.done(); }));
  }

 private:
  std::mutex mutex_;
  std::vector<TaskHandle> tasks_;
  StopSource stop_;
};

}  // namespace vesko

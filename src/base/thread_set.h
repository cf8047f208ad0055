// Threads of one owner that each do one short job and end by themselves: a tone, the restore
// of the clipboard after a paste. The owner keeps them here; a thread that has ended is joined
// when the next one starts, and the owner's end joins the rest, so no such thread outlives
// what it reaches.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesko {

class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  // Waits for every thread still running.
  ~ThreadSet();

  // Starts `body` on a thread named `name` (spawn_thread), after joining those that have ended;
  // throws std::system_error when the system has no thread to give.
  void start(std::string name, std::function<void()> body);
  // Threads started and not yet joined.
  std::size_t size() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void join_ended();

  mutable std::mutex mu_;  // a leaf: held while the list changes, never while a body runs
  std::list<Entry> threads_;
};

}  // namespace vesko

/*
 * Keeps the threads in a list, each with a flag its body raises at the end, so that start() can
 * join the finished ones without waiting for the rest.
 */
#include "base/thread_set.h"

#include <atomic>
#include <utility>

#include "base/runtime.h"

namespace vesko {

ThreadSet::~ThreadSet() {
  std::list<Entry> left;
  {
    // The list is emptied under the lock and joined outside it, so a body that calls size() can
    // still finish.
    std::lock_guard lock(mu_);
    left = std::move(threads_);
  }
  for (Entry& entry : left) entry.thread.join();
}

void ThreadSet::join_ended() {
  std::list<Entry> ended;
  {
    std::lock_guard lock(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      // Taken before the splice, which moves the node into the other list.
      auto next = std::next(it);
      if (it->ended->load()) ended.splice(ended.end(), threads_, it);
      it = next;
    }
  }
  // Each has only its last steps left: the join is at once.
  for (Entry& entry : ended) entry.thread.join();
}

void ThreadSet::start(std::string name, std::function<void()> body) {
  join_ended();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = spawn_thread(std::move(name), [body = std::move(body), ended] {
    struct Mark {
      std::atomic<bool>& ended;
      // A destructor raises the flag, so it is set also when the body throws.
      ~Mark() { ended.store(true); }
    } mark{*ended};
    body();
  });
  std::lock_guard lock(mu_);
  threads_.push_back(Entry{std::move(thread), std::move(ended)});
}

std::size_t ThreadSet::size() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace vesko

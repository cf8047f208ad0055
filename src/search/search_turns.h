// The searches of each window: the search box searches as the user types, and a newer query
// stops the work of the one before it, so at most one search runs per window.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vesko::search {

class SearchTurns {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // The stop flag of a new search of `window`; the window's previous search is told to stop.
  Flag begin(const std::string& window);
  // Forgets the search when it is still the window's latest.
  void end(const std::string& window, const Flag& flag);

 private:
  std::mutex lock_;
  std::map<std::string, Flag> latest_;  // guarded by lock_
};

}  // namespace vesko::search

#include "search/search_turns.h"

namespace vesko::search {

SearchTurns::Flag SearchTurns::begin(const std::string& window) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> guard(lock_);
  Flag& latest = latest_[window];
  if (latest) latest->store(true);
  latest = flag;
  return flag;
}

void SearchTurns::end(const std::string& window, const Flag& flag) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = latest_.find(window);
  if (it != latest_.end() && it->second == flag) latest_.erase(it);
}

}  // namespace vesko::search

/*
 * Hands out one stop per window under a single lock; a search that was overtaken cannot remove its
 * successor's entry, because `end` compares tokens.
 */
#include "search/search_turns.h"

namespace vesko::search {

StopToken SearchTurns::begin(const std::string& window) {
  std::lock_guard<std::mutex> guard(lock_);
  StopSource& latest = latest_[window];
  latest.request_stop();
  latest = StopSource();
  return latest.token();
}

void SearchTurns::end(const std::string& window, const StopToken& stop) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = latest_.find(window);
  if (it != latest_.end() && it->second.token() == stop) latest_.erase(it);
}

}  // namespace vesko::search

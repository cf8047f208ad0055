// The searches of each window: the search box searches as the user types, and a newer query
// stops the work of the one before it, so at most one search runs per window.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/stop.h"

namespace vesko::search {

class SearchTurns {
 public:
  // The stop of a new search of `window`; the window's previous search is stopped.
  StopToken begin(const std::string& window);
  // Forgets the search when it is still the window's latest.
  void end(const std::string& window, const StopToken& stop);

 private:
  std::mutex lock_;
  std::map<std::string, StopSource> latest_;  // guarded by lock_
};

}  // namespace vesko::search

// Stopping store work that nobody waits for any more: while a StopScope is alive on a thread,
// every statement that thread runs ends with SQLITE_INTERRUPT soon after the flag is set. The
// search box uses it so that a newer query doesn't wait behind the work of an older one.
#pragma once

#include <atomic>

#include <sqlite3.h>

namespace vesko::store {

class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>& stop);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// Whether the innermost StopScope of this thread has been told to stop.
bool stop_requested();

// Installed on every connection: consults the StopScope of the thread running the statement.
void watch_for_stop(sqlite3* db);

}  // namespace vesko::store

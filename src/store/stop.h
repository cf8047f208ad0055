// Stopping store work that nobody waits for any more: while a StopScope is alive on a thread,
// every statement that thread runs ends with SQLITE_INTERRUPT soon after its token is stopped. The
// search box uses it so that a newer query doesn't wait behind the work of an older one.
#pragma once

#include "base/stop.h"

#include <sqlite3.h>

namespace vesko::store {

class StopScope {
 public:
  explicit StopScope(const StopToken& stop);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const StopToken* outer_;
};

// Whether the innermost StopScope of this thread has been told to stop.
bool stop_requested();

// Installed on every connection: consults the StopScope of the thread running the statement.
void watch_for_stop(sqlite3* db);

}  // namespace vesko::store

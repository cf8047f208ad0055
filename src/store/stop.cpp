#include "store/stop.h"

namespace vesko::store {

namespace {

// The token of the innermost scope on this thread; statements run on the thread holding the
// store lock, so the handler below sees the token of the operation it interrupts.
thread_local const StopToken* t_stop = nullptr;

// SQLite calls it every this many virtual machine steps: often enough to stop a scan over a
// large library within milliseconds, rarely enough to cost nothing measurable.
constexpr int kStepsBetweenLooks = 4000;

int look_for_stop(void*) {
  return stop_requested() ? 1 : 0;
}

}  // namespace

StopScope::StopScope(const StopToken& stop) : outer_(t_stop) {
  t_stop = &stop;
}

StopScope::~StopScope() {
  t_stop = outer_;
}

bool stop_requested() {
  return t_stop && t_stop->stop_requested();
}

void watch_for_stop(sqlite3* db) {
  sqlite3_progress_handler(db, kStepsBetweenLooks, look_for_stop, nullptr);
}

}  // namespace vesko::store

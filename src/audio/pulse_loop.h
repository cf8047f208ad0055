// The one PulseAudio connection of the process: a threaded main loop and its context, made on
// first use and remade after the server went away.
//
// Locking: every PulseAudio call on the context or its streams is made with the loop lock held,
// from any thread but the loop's own; callbacks run on the loop thread with the lock already
// held. Each function below says which side of the lock its caller must be on.
#pragma once

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <mutex>
#include <string>

#include "base/result.h"

namespace vesko::audio::pulse {

class Loop {
 public:
  static Loop& get();

  // Makes sure the context is connected and ready; fails with a sentence when the server can't
  // be reached. Call without the lock held.
  Status connect();

  // Call without the lock held; the lock is held until the guard goes away.
  class Guard {
   public:
    explicit Guard(Loop& loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_.mainloop_); }
    ~Guard() { pa_threaded_mainloop_unlock(loop_.mainloop_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Loop& loop_;
  };

  // Call with the lock held (and connect() done); the context is null when never connected.
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }

  // Waits for `op` to finish and unrefs it; false when it was cancelled (the context failed).
  // Call with the lock held, from a thread other than the loop's.
  bool wait(pa_operation* op);
  // Wakes wait() and the waits of stream set-up. Call on the loop thread (in a callback).
  void signal();
  // Waits for signal(). Call with the lock held, from a thread other than the loop's.
  void wait_signal();

  // The text of the context's last error. Call with the lock held.
  std::string last_error() const;

  // Told on the loop thread, with the lock held, after the server's default source or sink
  // changed, with the new names. Register and remove with the lock held; a watcher is removed
  // before it goes.
  class DefaultsWatcher {
   public:
    virtual void defaults_changed(const std::string& source, const std::string& sink) = 0;

   protected:
    ~DefaultsWatcher() = default;
  };
  int add_defaults_watcher(DefaultsWatcher& watcher);
  void remove_defaults_watcher(int id);

  struct State;

 private:
  Loop() = default;
  static void on_context_state(pa_context* c, void* user);
  static void on_subscription(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                              void* user);
  static void on_server_info(pa_context* c, const pa_server_info* info, void* user);
  void drop_context();  // with the lock held

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  State* state_ = nullptr;
  std::mutex connect_mu_;  // taken before the loop lock, never after it
};

}  // namespace vesko::audio::pulse

/*
 * Keeps one sound server connection alive for its callers and tells watchers when the default
 * source or sink changes. connect() starts the loop thread once, then makes a context and sleeps
 * until callbacks on that thread wake it and the state it reads is ready or failed. Later server
 * events run from on_subscription through a fresh query to on_server_info, which compares the
 * names with those in State. The loop lock guards the context and State, and both are null until
 * connect() has run, so it comes before any other use.
 */
#include "audio/pulse_loop.h"

#include <pulse/error.h>
#include <pulse/subscribe.h>

#include <map>
#include <utility>
#include <vector>

#include "base/log.h"

namespace vesko::audio::pulse {

namespace {
constexpr const char* kTarget = "vesko_lib::audio";
}  // namespace

// Belongs to the Loop rather than to a context: drop_context() leaves it alone, so registered
// watchers carry on with the next connection.
struct Loop::State {
  // The pointers aren't owned. The map is ordered by id, so watchers are told in the order they
  // registered.
  std::map<int, DefaultsWatcher*> watchers;
  // Not wound back on removal, so an old id can't remove a later watcher.
  int next_id = 1;
  std::string default_source;
  std::string default_sink;
  // False until the first answer of a connection, which is recorded without telling the watchers.
  bool have_defaults = false;
};

// The static is initialised once even when several threads call first. Nothing is connected yet;
// that is left to connect().
Loop& Loop::get() {
  // Never destroyed: device callbacks and detached tone threads may still run at exit.
  static Loop* loop = new Loop();
  return *loop;
}

// Carries no result: the woken thread reads the state again for itself, so an extra wake does no
// harm.
void Loop::on_context_state(pa_context*, void* user) {
  static_cast<Loop*>(user)->signal();
}

// Answers both the first query from connect() and those after server events. If the first answer
// is mic1/out1 it is only stored; mic2/out1 next tells the watchers, and mic2/out1 again tells
// nobody.
void Loop::on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* loop = static_cast<Loop*>(user);
  // PulseAudio passes null when the query failed; the names known so far are kept.
  if (!info) return;
  State& s = *loop->state_;
  // A std::string can't be built from a null pointer, so a missing default becomes an empty name.
  const std::string source = info->default_source_name ? info->default_source_name : "";
  const std::string sink = info->default_sink_name ? info->default_sink_name : "";
  // Worked out before the stored names are overwritten. The comparison is needed because a server
  // event can also come for something other than the defaults.
  const bool changed = s.have_defaults && (source != s.default_source || sink != s.default_sink);
  s.default_source = source;
  s.default_sink = sink;
  s.have_defaults = true;
  if (!changed) return;
  // A watcher may remove itself (its stream reports and is dropped later, on another thread),
  // so the list is copied first.
  std::vector<DefaultsWatcher*> watchers;
  for (auto& [id, w] : s.watchers) watchers.push_back(w);
  for (DefaultsWatcher* w : watchers) w->defaults_changed(source, sink);
}

// The event says that the server changed but not how, so the full information is asked for again.
void Loop::on_subscription(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* user) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
  if (pa_operation* op = pa_context_get_server_info(c, &Loop::on_server_info, user)) {
    // This gives up only our reference; the query goes on and its callback still comes. Waiting
    // for it here would block the loop thread that has to deliver it.
    pa_operation_unref(op);
  }
}

void Loop::drop_context() {
  if (!context_) return;
  // The callbacks go first, because disconnecting changes the context's state and would call
  // on_context_state again.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  // Makes a second call harmless, and makes last_error() answer "not connected" from here on.
  context_ = nullptr;
}

Status Loop::connect() {
  // The loop lock alone isn't enough: wait_signal() lets go of it, and a second caller could then
  // drop the context still being connected. With this mutex the second caller waits, then finds
  // the context ready.
  std::lock_guard connecting(connect_mu_);
  if (!mainloop_) {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) return err("The sound system couldn't be started.");
    state_ = new State();
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
      pa_threaded_mainloop_free(mainloop_);
      // Null again, so the next connect() starts from the beginning.
      mainloop_ = nullptr;
      return err("The sound system couldn't be started.");
    }
  }
  Guard guard(*this);
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
  // A context that failed (the server stopped or restarted) is replaced by a new one.
  drop_context();
  // The new connection's first answer becomes the starting point, whatever the old server
  // reported.
  state_->have_defaults = false;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Vesko");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.korvenal.vesko");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), "Vesko", props);
  // The context has copied the properties, so they can be freed even if it is null.
  pa_proplist_free(props);
  if (!context_) return err("The sound system couldn't be started.");
  // Set before connecting, so no state change goes by without a wake.
  pa_context_set_state_callback(context_, &Loop::on_context_state, this);
  // Without autospawn, a server that isn't running is a failure and is not started. A negative
  // result is an immediate failure; later ones show up as a state in the loop below.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // Read before drop_context(), which takes the context and its error code away.
    std::string text = last_error();
    drop_context();
    log::warn(kTarget, "audio: can't reach the sound server: {}", text);
    return err(fmt::format("Vesko can't reach the sound server ({}).", text));
  }
  // The state is checked before each wait, and the lock is held from check to wait, so a change
  // can't slip in between. Connecting, authorizing and setting the name count as good and wait on;
  // failed and terminated leave with an error.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      std::string text = last_error();
      drop_context();
      log::warn(kTarget, "audio: can't reach the sound server: {}", text);
      return err(fmt::format("Vesko can't reach the sound server ({}).", text));
    }
    wait_signal();
  }
  // Subscribing needs a ready context, hence after the loop. If it or the query below returns
  // null, connect() still succeeds.
  pa_context_set_subscribe_callback(context_, &Loop::on_subscription, this);
  if (pa_operation* op =
          pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
  // The defaults as they are now, so the first change can be told from them.
  if (pa_operation* op = pa_context_get_server_info(context_, &Loop::on_server_info, this)) {
    pa_operation_unref(op);
  }
  // The defaults aren't known yet: their answer is handled on the loop thread once the guard lets
  // go of the lock.
  return {};
}

// Uses up the caller's reference. The operation's own callback has to call signal(), since
// finishing alone wakes nobody; when the context fails, on_context_state does the waking.
bool Loop::wait(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait_signal();
  // Read before the unref, which may free the operation.
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

// Wakes every waiting thread, so each must check its own condition. The 0 means the loop thread
// doesn't pause for a waiter to respond.
void Loop::signal() {
  pa_threaded_mainloop_signal(mainloop_, 0);
}

// The lock is released during the wait and taken again before returning, so anything read earlier
// may have changed.
void Loop::wait_signal() {
  pa_threaded_mainloop_wait(mainloop_);
}

std::string Loop::last_error() const {
  return context_ ? pa_strerror(pa_context_errno(context_)) : "not connected";
}

// The watcher isn't told the current names, only later changes.
int Loop::add_defaults_watcher(DefaultsWatcher& watcher) {
  const int id = state_->next_id++;
  state_->watchers.emplace(id, &watcher);
  return id;
}

// An unknown or already removed id does nothing. As the lock is held, no other thread can be in
// the middle of telling the watcher.
void Loop::remove_defaults_watcher(int id) {
  state_->watchers.erase(id);
}

}  // namespace vesko::audio::pulse

// Stopping work, the one way the program does it. A StopSource owns the request to stop; the
// work gets a StopToken and looks at it at its own safe points, or registers a StopCallback on
// it. A callback runs once, on the thread that requests the stop (at once, on the registering
// thread, when the stop came first), and destroying it while it runs on another thread waits
// for it to return, so what it touches may go right after.
//
// The standard types do all of that; what is ours is the child: a source made under a parent's
// token stops when the parent does (a note's stop under the program's), and can also be stopped
// on its own without touching the parent.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace vesko {

using StopToken = std::stop_token;
using StopCallback = std::stop_callback<std::function<void()>>;

class StopSource {
 public:
  // A root: only request_stop() stops it.
  StopSource() = default;
  // Stops when `parent` does, at once when it already has. A token with no source behind it
  // (a default StopToken) makes a root.
  explicit StopSource(const StopToken& parent);

  StopSource(StopSource&&) noexcept = default;
  StopSource& operator=(StopSource&&) noexcept = default;
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  StopToken token() const noexcept { return source_.get_token(); }
  bool stop_requested() const noexcept { return source_.stop_requested(); }
  // Runs the callbacks registered on this source's tokens, and stops its children; true only
  // for the call that did it. Any thread, any number of times.
  bool request_stop() noexcept { return source_.request_stop(); }

 private:
  std::stop_source source_;
  // On the parent's token; unregisters when this source goes.
  std::unique_ptr<StopCallback> parent_link_;
};

}  // namespace vesko

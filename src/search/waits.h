// The waits that questions and summaries race against their work: a gate that lets one holder
// in at a time, and a way to await work that can't be interrupted (a store step) while staying
// stoppable oneself. Their stops are StopTokens (base/stop.h), awaited with wait_for_stop.
//
// Every wait here takes part in Asio's per-operation cancellation, so `a || b` of the
// awaitable operators ends as soon as either side does.
#pragma once

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/runtime.h"

namespace vesko::search {

// One holder at a time, the others wait in the order they came.
class Gate {
 public:
  Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Gives the gate back when it goes.
  class Hold {
   public:
    explicit Hold(Gate* gate) : gate_(gate) {}
    Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (gate_) gate_->release();
    }

   private:
    Gate* gate_;
  };

  // Waits for the gate; throws operation_aborted when cancelled while waiting.
  Task<Hold> enter();

 private:
  void release();
  // Holds one permit while the gate is free.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

namespace detail {

template <class T>
struct Detached {
  StopSource done;  // stopped once the work has ended: a one-time wake-up for the waiter
  std::optional<T> value;
  std::exception_ptr failure;
};

template <class T>
Task<void> run_and_keep(std::shared_ptr<Detached<T>> state, Task<T> work) {
  try {
    state->value.emplace(co_await std::move(work));
  } catch (...) {
    state->failure = std::current_exception();
  }
  state->done.request_stop();
}

}  // namespace detail

// Runs `work` as a task of its own and waits for what it gives. When the waiting task is
// cancelled it stops waiting at once (operation_aborted); the work runs on to its end and its
// result is dropped. `work` must own everything it uses.
template <class T>
Task<T> run_detached(Task<T> work) {
  auto state = std::make_shared<detail::Detached<T>>();
  asio::co_spawn(asio::make_strand(io()), detail::run_and_keep<T>(state, std::move(work)),
                 asio::detached);
  co_await wait_for_stop(state->done.token());
  if (state->failure) std::rethrow_exception(state->failure);
  co_return std::move(*state->value);
}

// A pool step whose own Result stays apart from a failure of the pool task that ran it: the
// outer error is the task's (an exception's text), the inner value is what `job` returned.
template <class T>
struct Pooled {
  T value;
};
template <class F>
Task<Result<Pooled<std::invoke_result_t<F&>>>> pool_step(F job) {
  using R = std::invoke_result_t<F&>;
  auto wrapped = [job = std::move(job)]() mutable { return Pooled<R>{job()}; };
  co_return co_await blocking(std::move(wrapped));
}

}  // namespace vesko::search

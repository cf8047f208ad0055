// Runs a task on the task runtime and waits for its result.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <type_traits>

#include "base/runtime.h"

namespace vesko::testing {

namespace detail {
template <class T>
Task<std::optional<T>> wrapped(Task<T> task) {
  co_return co_await std::move(task);
}
inline Task<bool> wrapped(Task<void> task) {
  co_await std::move(task);
  co_return true;
}
}  // namespace detail

// Results need not be default-constructible, so the task's value travels in an optional.
template <class T>
T run_task(Task<T> task) {
  auto done =
      asio::co_spawn(asio::make_strand(io()), detail::wrapped(std::move(task)), asio::use_future)
          .get();
  if constexpr (!std::is_void_v<T>) return std::move(*done);
}

}  // namespace vesko::testing

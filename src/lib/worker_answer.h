// Awaiting a job that answers on another thread (the hotkey worker): the awaiting task resumes
// on its own executor with the answer, or with nothing when the job was dropped unanswered.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "base/runtime.h"

namespace vesko::lib {

// `queue` receives the answer function and hands it to whoever answers. Each copy of the answer
// function shares one delivery; the first call wins, and when the last copy is destroyed
// without a call the task gets nothing.
template <class T>
Task<std::optional<T>> await_answer(std::function<void(std::function<void(T)>)> queue) {
  auto initiate = [queue = std::move(queue)](auto handler) mutable {
    using Handler = decltype(handler);
    struct Delivery {
      std::mutex mutex;
      std::unique_ptr<Handler> handler;
      void deliver(std::optional<T> value) {
        std::unique_ptr<Handler> h;
        {
          std::lock_guard lock(mutex);
          h = std::move(handler);
        }
        if (!h) return;
        auto ex = boost::asio::get_associated_executor(*h);
        boost::asio::post(ex, [h = std::move(*h), value = std::move(value)]() mutable {
          std::move(h)(std::move(value));
        });
      }
    };
    struct Guard {
      std::shared_ptr<Delivery> delivery;
      ~Guard() { delivery->deliver(std::nullopt); }
    };
    auto delivery = std::make_shared<Delivery>();
    delivery->handler = std::make_unique<Handler>(std::move(handler));
    // Made in place: a temporary guard copied in would deliver "nothing" as it went.
    auto guard = std::make_shared<Guard>();
    guard->delivery = delivery;
    queue([guard](T value) { guard->delivery->deliver(std::move(value)); });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(std::optional<T>)>(
      std::move(initiate), boost::asio::use_awaitable);
}

// The hotkey worker's jobs answer with a Status.
inline Task<std::optional<Status>> await_worker_answer(
    std::function<void(std::function<void(Status)>)> queue) {
  return await_answer<Status>(std::move(queue));
}

}  // namespace vesko::lib

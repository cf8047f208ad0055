// Channels between threads. Both kinds tell each end when the other is gone: a receiver learns
// that every sender was dropped, a sender that the receiver was.
//
//   auto [tx, rx] = make_channel<Frame>();   // unbounded, many senders, one receiver
//   auto [otx, orx] = make_oneshot<Reply>(); // one value, once
//
// A thread that waits on a receiver can also be woken by a stop (recv with a StopToken), so
// its owner can end and join it while the senders are still there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"
#include "base/stop.h"

namespace vesko {

enum class RecvError {
  Empty,    // nothing there yet (try_recv)
  Timeout,  // nothing came in time (recv_for)
  Closed,   // nothing there and nothing can come any more
};

template <class T>
class Receiver;
template <class T>
class OneshotReceiver;

namespace detail {

template <class T>
struct ChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  int senders = 1;
  bool receiver_alive = true;

  // Waits until a value is there or no sender is left; callers hold `lock`.
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock,
            std::optional<std::chrono::steady_clock::time_point> deadline, Pred ready) {
    if (!deadline) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_until(lock, *deadline, ready);
  }
};

// Wakes the waiters of `cv` when `stop` is stopped. The lock is taken for a moment so that a
// waiter that has just found no stop is already waiting when the notice comes.
template <class Core>
StopCallback wake_on_stop(const StopToken& stop, Core& core) {
  return StopCallback(stop, [&core] {
    { std::lock_guard lock(core.mu); }
    core.cv.notify_all();
  });
}

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) {
      std::lock_guard lock(core_->mu);
      ++core_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { drop(); }

  // Never blocks. False (and the value is dropped) when the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(core_->mu);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->cv.notify_one();
    return true;
  }

  bool receiver_alive() const {
    std::lock_guard lock(core_->mu);
    return core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  void drop() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mu);
      last = --core_->senders == 0;
    }
    if (last) core_->cv.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  // Blocks for the next value; nullopt once every sender is gone and nothing is left.
  std::optional<T> recv() {
    auto r = take(std::nullopt);
    if (!r) return std::nullopt;
    return std::move(r).value();
  }
  // recv, or nullopt as soon as `stop` is stopped (at once when it already is); what is left
  // in the channel then stays there.
  std::optional<T> recv(const StopToken& stop) {
    auto wake = detail::wake_on_stop(stop, *core_);
    std::unique_lock lock(core_->mu);
    core_->cv.wait(lock, [&] {
      return stop.stop_requested() || !core_->queue.empty() || core_->senders == 0;
    });
    if (stop.stop_requested() || core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }
  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    return take(std::chrono::steady_clock::now() + timeout);
  }
  Result<T, RecvError> try_recv() {
    std::lock_guard lock(core_->mu);
    if (core_->queue.empty())
      return err(core_->senders == 0 ? RecvError::Closed : RecvError::Empty);
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  Result<T, RecvError> take(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(core_->mu);
    auto ready = [&] { return !core_->queue.empty() || core_->senders == 0; };
    if (!core_->wait(lock, deadline, ready)) return err(RecvError::Timeout);
    if (core_->queue.empty()) return err(RecvError::Closed);
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

namespace detail {

template <class T>
struct OneshotCore {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  ~OneshotSender() { finish(std::nullopt); }

  // Sends the one value; the sender is spent afterwards. False when the receiver is gone.
  bool send(T value) && { return finish(std::move(value)); }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mu);
    return core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  bool finish(std::optional<T> value) {
    if (!core_) return false;
    bool delivered;
    {
      std::lock_guard lock(core_->mu);
      delivered = value.has_value() && core_->receiver_alive;
      if (delivered) core_->value = std::move(value);
      core_->sender_done = true;
    }
    core_->cv.notify_all();
    core_.reset();
    return delivered;
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  ~OneshotReceiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    core_->receiver_alive = false;
  }

  // Blocks for the value; nullopt when the sender was dropped without sending (or the value
  // was taken already).
  std::optional<T> recv() {
    std::unique_lock lock(core_->mu);
    core_->cv.wait(lock, [&] { return core_->sender_done; });
    return take();
  }
  // recv, or nullopt as soon as `stop` is stopped (at once when it already is).
  std::optional<T> recv(const StopToken& stop) {
    auto wake = detail::wake_on_stop(stop, *core_);
    std::unique_lock lock(core_->mu);
    core_->cv.wait(lock, [&] { return stop.stop_requested() || core_->sender_done; });
    if (stop.stop_requested()) return std::nullopt;
    return take();
  }
  Result<T, RecvError> recv_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(core_->mu);
    if (!core_->cv.wait_for(lock, timeout, [&] { return core_->sender_done; })) {
      return err(RecvError::Timeout);
    }
    if (auto v = take()) return *std::move(v);
    return err(RecvError::Closed);
  }
  Result<T, RecvError> try_recv() {
    std::unique_lock lock(core_->mu);
    if (!core_->sender_done) return err(RecvError::Empty);
    if (auto v = take()) return *std::move(v);
    return err(RecvError::Closed);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  // Callers hold the lock.
  std::optional<T> take() { return std::exchange(core_->value, std::nullopt); }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace vesko

// What the question and summary tests share: a store with notes, the stand-in service with a
// signed-in token, a recording emitter, and a way to run a task to its end from the test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/runtime.h"
#include "notes/pending_summaries.h"
#include "search/questions.h"
#include "search/summaries.h"
#include "service/account_port.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "standin.h"
#include "store/notes_fixture.h"

namespace vesko::search::testing {

using store::testing::seg;

// `n` words of transcript in one turn.
inline std::vector<Segment> words(int n, std::string speaker = "Ana") {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " word" : "word");
  return {seg(std::move(speaker), text, 1, 2)};
}

template <class T>
Task<void> fulfil(std::shared_ptr<std::promise<T>> promise, Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

// Starts the task on its own strand; get() waits for what it gives.
template <class T>
std::future<T> start(Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(asio::make_strand(io()), fulfil<T>(promise, std::move(task)), asio::detached);
  return future;
}

template <class T>
T run(Task<T> task) {
  return start(std::move(task)).get();
}

// Waits, in short real steps of at most `limit`, until `ready` holds.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until no job runs on the blocking pool: one marker per thread, each holding its thread
// until all of them are held, so every job queued before them has ended.
inline void settle_blocking_pool() {
  auto arrived = std::make_shared<std::latch>(kBlockingThreads);
  std::vector<std::future<void>> held;
  for (int i = 0; i < kBlockingThreads; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    held.push_back(done->get_future());
    asio::post(blocking_pool(), [arrived, done] {
      arrived->arrive_and_wait();
      done->set_value();
    });
  }
  for (auto& f : held) f.get();
}

class ServiceFixture : public store::testing::NotesFixture {
 protected:
  // Work a test left behind (a stopped question's transfer, a summary wait's last request) still
  // holds the client and may reach the store: it ends before the store and the service go.
  ~ServiceFixture() override {
    eventually([this] { return http.use_count() == 1; });
    settle_blocking_pool();
  }

  std::optional<std::string> token() const {
    std::lock_guard lock(mutex_);
    return token_;
  }
  void sign_out() {
    std::lock_guard lock(mutex_);
    token_.reset();
    ++sign_outs_;
  }
  int sign_outs() const {
    std::lock_guard lock(mutex_);
    return sign_outs_;
  }
  void set_token(std::optional<std::string> t) {
    std::lock_guard lock(mutex_);
    token_ = std::move(t);
  }

  // The events emitted so far with that name, their payloads in order; the others stay.
  std::vector<std::string> emitted(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (auto& e : emitter.take()) seen_.push_back(std::move(e));
    std::vector<std::string> out;
    for (const auto& e : seen_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  // The three kinds of service work, reaching this fixture; `suffix` is added to the service's
  // address.
  SummaryDeps summary_deps(std::string suffix = "") {
    account.suffix = std::move(suffix);
    return SummaryDeps{&h, http, &emitter, account, files};
  }
  AskDeps ask_deps(std::string suffix = "") {
    account.suffix = std::move(suffix);
    return AskDeps{&h, http, &emitter, account};
  }
  notes::PendingSummaryDeps pending_deps() {
    return notes::PendingSummaryDeps{&h, http, &emitter, account, files};
  }

  std::int64_t note_with(std::vector<Segment> segments, std::string title = "Sync") {
    Note n;
    n.created_ms = ++clock_ms_;
    n.title = std::move(title);
    n.segments = std::move(segments);
    return insert(n);
  }

  standin::Standin service;
  std::shared_ptr<service::HttpClient> http = service::build_http_client();
  shell::RecordingEmitter emitter;

  // The signed-in account: this fixture's token, the service's address, dictations searched.
  struct FixtureAccount final : service::Account {
    explicit FixtureAccount(ServiceFixture& f) : f(f) {}
    std::optional<std::string> token() const override { return f.token(); }
    Settings settings() const override {
      Settings s;
      s.server_url = f.service.url() + suffix;
      s.history = true;
      return s;
    }
    void sign_out() override { f.sign_out(); }
    ServiceFixture& f;
    std::string suffix;
  };
  FixtureAccount account{*this};

  // The notes whose Markdown file was written again, in order.
  struct RecordedFiles final : notes::NoteFileWriter {
    void rewrite_note_file(store::History&, std::int64_t note_id) override {
      std::lock_guard lock(mutex);
      rewritten.push_back(note_id);
    }
    std::vector<std::int64_t> taken() {
      std::lock_guard lock(mutex);
      return rewritten;
    }
    std::mutex mutex;
    std::vector<std::int64_t> rewritten;
  };
  RecordedFiles files;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_ = std::string("tok-1");
  int sign_outs_ = 0;
  std::vector<shell::RecordingEmitter::Emitted> seen_;
  std::int64_t clock_ms_ = 1'700'000'000'000;
};

}  // namespace vesko::search::testing

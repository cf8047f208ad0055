// The library's reads while the service is slow: `library_list` and opening a note
// (`library_get`), called through the dispatcher as the pages call them, over a library of 200
// notes, with 0, 4 and 50 requests to the stand-in service in flight on the program's one
// HTTP client, each held open by the service for longer than the benchmark runs. Each case
// reports its p50 and p95 in microseconds; the last lines print each case against the one
// with nothing in flight (goal: at most 1.2 times). A quick request of the client's own among
// the held ones is measured the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include "../tests/common/inline_target.h"
#include "../tests/common/quiet_library.h"
#include "../tests/common/temp_dir.h"

#include "lib/commands_library.h"
#include "platform/fakes.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "standin.h"
#include "store/library.h"

namespace {

using namespace vesko;
using namespace std::chrono_literals;

constexpr int kNotes = 200;

struct Library {
  testing_support::TempDir dir{"vesko-network-bench"};
  standin::Standin service;
  App app;
  lib::Dispatcher dispatcher{testing_support::no_inline_target()};
  std::int64_t some_id = 0;

  Library() {
    app.emitter = std::make_unique<shell::RecordingEmitter>();
    app.http = service::build_http_client();
    app.history = std::make_unique<store::History>((dir.path() / "history.db").string());
    for (int i = 0; i < kNotes; ++i) {
      Note n;
      n.created_ms = 1'700'000'000'000 + std::int64_t{i} * 3'600'000;
      n.title = "Weekly sync " + std::to_string(i);
      n.seconds = 1800;
      for (int s = 0; s < 10; ++s)
        n.segments.push_back(Segment{s % 2 ? "Speaker 2" : "Speaker 1", s * 10.0, s * 10.0 + 9,
                                     "We went through the budget and the hiring plan again, "
                                     "and agreed to send the numbers on Friday."});
      auto id = store::insert_note(*app.history, n);
      if (id && i == kNotes / 2) some_id = *id;
    }
    lib::register_library_commands(dispatcher, app,
                                   std::make_shared<testing_support::QuietLibrary>());
    service.on("GET", "/slow", standin::Reply::late(std::chrono::hours(1)));
    service.on("GET", "/quick", standin::Reply::json(200, "{}"));
  }

  // Requests held open by the service, as a slow network leaves them.
  std::vector<TaskHandle> hold(int count) {
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < count; ++i) {
      auto one = [](std::shared_ptr<service::HttpClient> c, std::string url) -> Task<void> {
        service::Request r;
        r.url = std::move(url);
        r.timeout = std::chrono::hours(1);
        (void)co_await c->send(std::move(r));
      };
      tasks.push_back(spawn(one(app.http, service.url() + "/slow"), "slow-request"));
    }
    service.wait_for("GET", "/slow", service.requests("GET", "/slow").size() + count, 30s);
    return tasks;
  }

  void release(std::vector<TaskHandle>& tasks) {
    for (auto& t : tasks) t.request_stop();
    while (app.http->in_flight() > 0) std::this_thread::sleep_for(1ms);
  }

  // A quick request of its own among the held ones: what the dictation's upload meets.
  bool quick_request() {
    auto one = [](std::shared_ptr<service::HttpClient> c, std::string url) -> Task<bool> {
      service::Request r;
      r.url = std::move(url);
      auto outcome = co_await c->send(std::move(r));
      co_return outcome.ok() && outcome->status == 200;
    };
    return asio::co_spawn(asio::make_strand(io()), one(app.http, service.url() + "/quick"),
                          asio::use_future)
        .get();
  }

  bool call(const std::string& command, const std::string& args) {
    std::promise<bool> answered;
    auto future = answered.get_future();
    dispatcher.invoke("main", command, args,
                      [&answered](bool ok, std::string) { answered.set_value(ok); });
    return future.get();
  }
};

Library& library() {
  static Library l;
  return l;
}

std::map<std::string, std::map<int, double>>& p50s() {
  static std::map<std::string, std::map<int, double>> m;
  return m;
}

void measure(benchmark::State& state, const std::string& name,
             const std::function<bool(Library&)>& step) {
  Library& l = library();
  const int in_flight = static_cast<int>(state.range(0));
  auto held = l.hold(in_flight);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!step(l)) state.SkipWithError("the step failed");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  state.counters["in_flight"] = static_cast<double>(l.app.http->in_flight());
  l.release(held);
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p95_us"] = at(0.95);
  p50s()[name][in_flight] = at(0.50);
}

void BM_LibraryList(benchmark::State& state) {
  measure(state, "library_list",
          [](Library& l) { return l.call("library_list", R"({"query": {}})"); });
}
void BM_OpenNote(benchmark::State& state) {
  measure(state, "library_get", [](Library& l) {
    return l.call("library_get", "{\"id\": " + std::to_string(l.some_id) + "}");
  });
}
void BM_QuickRequest(benchmark::State& state) {
  measure(state, "quick request", [](Library& l) { return l.quick_request(); });
}

BENCHMARK(BM_LibraryList)->Arg(0)->Arg(4)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenNote)->Arg(0)->Arg(4)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuickRequest)->Arg(0)->Arg(4)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, by_count] : p50s()) {
    auto none = by_count.find(0);
    if (none == by_count.end() || none->second <= 0) continue;
    for (const auto& [count, p50] : by_count)
      std::printf("%s p50 with %d in flight: %.2fx the p50 with none\n", name.c_str(), count,
                  p50 / none->second);
  }
  return 0;
}

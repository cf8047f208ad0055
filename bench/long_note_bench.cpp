// A 3-hour note session, fed faster than real time: two fake devices deliver 48 kHz stereo in
// 10 ms blocks on a clock that moves with the audio, through the real capture, mixer, recorder
// (piece cutter and WAV writer) and upload to the stand-in service, which runs in a child
// process so that the requests it keeps are not counted here; each piece comes back with about
// as much text as 25 s of talk. The emitter writes every event's
// payload, as the real one does before handing it to the pages, and then drops it; what the
// program keeps of handing events to the web engine is measured where a display is, by
// bench/long_note_pages.cpp (its "program" column).
//
// Reported: this process's private memory and RSS after the first minute of audio and at the
// end of the third hour (goal: the private memory grows by at most 5 MiB), and what the events
// to the pages added up to.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "../tests/audio/fake_devices.h"
#include "../tests/common/quiet_notes.h"
#include "../tests/common/temp_dir.h"
#include "audio/capture.h"
#include "notes/session.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "standin.h"
#include "store/history.h"

namespace {

using namespace vesko;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kBlockSeconds = 0.01;
constexpr std::uint32_t kDeviceRate = 48'000;
constexpr std::size_t kFrames = 480;  // 10 ms

// The stand-in's address and a signed-in token, from the child that serves it.
struct Service {
  std::string url;
  std::string token;
  pid_t pid = -1;
  int keep_alive = -1;  // the child serves until this closes
};

Service standin_service;

// Forks the stand-in before any thread exists; the child serves until the parent goes.
void fork_standin() {
  int info[2], alive[2];
  if (pipe(info) != 0 || pipe(alive) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(info[0]);
    close(alive[1]);
    {
      standin::Standin s;
      // About what 25 s of a meeting says: 60-odd words a piece.
      standin::NoteScript script;
      for (int i = 0; i < 500; ++i) {
        std::string text;
        for (int w = 0; w < 64; ++w) text += (w % 7 == 0 ? "budget " : "we agreed to ");
        script.texts.push_back(std::to_string(i) + " " + text);
      }
      s.notes(std::move(script));
      const std::string text = s.url() + "\n" + s.issue_token() + "\n";
      (void)!write(info[1], text.data(), text.size());
      close(info[1]);
      char c;
      while (read(alive[0], &c, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(info[1]);
  close(alive[0]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(info[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(info[0]);
  std::istringstream lines(text);
  std::getline(lines, standin_service.url);
  std::getline(lines, standin_service.token);
  standin_service.pid = pid;
  standin_service.keep_alive = alive[1];
}

struct Memory {
  double private_mib = 0;
  double rss_mib = 0;
};

Memory own_memory() {
  std::ifstream in("/proc/self/smaps_rollup");
  Memory m;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    if (!(fields >> key >> kib)) continue;  // the first line names the range
    if (key == "Rss:") m.rss_mib = kib / 1024;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_mib += kib / 1024;
  }
  return m;
}

// Writes nothing anywhere: counts each event's payload as the pages would get it.
class CountingEmitter final : public shell::Emitter {
 public:
  void emit_raw(std::string_view name, unsigned, std::string payload_json) override {
    std::lock_guard lock(mu_);
    auto& c = counts_[std::string(name)];
    ++c.first;
    c.second += payload_json.size();
  }
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts() {
    std::lock_guard lock(mu_);
    return counts_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts_;
};

// Capture time that moves only as the feeder delivers audio.
class FedClock final : public audio::CaptureClock {
 public:
  double now() override { return now_.load(); }
  void sleep(double) override { std::this_thread::sleep_for(5ms); }
  std::atomic<double> now_{1000.0};
};

class Host final : public notes::NotesHost {
 public:
  explicit Host(const fs::path& root)
      : history_((root / "history.db").string()), folder_(root / "Vesko Notes") {
    devices.mic_config = audio::StreamConfig{kDeviceRate, 2, audio::SampleFormat::S16, "s16le"};
    devices.speaker_config = audio::StreamConfig{kDeviceRate, 2, audio::SampleFormat::S16, "s16le"};
  }
  std::optional<std::string> token() override { return standin_service.token; }
  Settings settings() override {
    Settings s;
    s.server_url = standin_service.url;
    s.notes_keep_audio = true;
    return s;
  }
  service::HttpClient& http() override { return *http_; }
  store::History& history() override { return history_; }
  shell::Emitter& emitter() override { return emitter_; }
  Result<fs::path> notes_folder() override { return folder_; }
  CaptureSupport probe_capture() override {
    return {true, "Desk microphone", "Speakers", std::nullopt, std::nullopt};
  }
  Result<audio::CaptureSession> start_capture(const CaptureSupport& support) override {
    return audio::start_capture(support, {&devices, clock});
  }

  audio::testing::FakeDevices devices;
  std::shared_ptr<FedClock> clock = std::make_shared<FedClock>();
  CountingEmitter emitter_;

 private:
  std::shared_ptr<service::HttpClient> http_ = service::HttpClient::create().value();
  store::History history_;
  fs::path folder_;
};

template <class T>
T run_task(Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  return std::move(
      *asio::co_spawn(asio::make_strand(io()), wrapped(std::move(task)), asio::use_future).get());
}

// 10 ms of a steady tone, a whole number of periods, interleaved stereo.
std::vector<std::int16_t> tone_block(double hz, double amplitude) {
  std::vector<std::int16_t> out(kFrames * 2);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double v = amplitude * 32767 * std::sin(2 * M_PI * hz * double(i) / kDeviceRate);
    out[2 * i] = out[2 * i + 1] = static_cast<std::int16_t>(std::lround(v));
  }
  return out;
}

template <class F>
bool wait_for(F done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

void BM_LongNote(benchmark::State& state) {
  const double total_seconds = double(state.range(0)) * 60;
  for (auto _ : state) {
    testing_support::TempDir dir("vesko-long-note-bench");
    Host host(dir.path());
    testing_support::NoVoices voices;
    testing_support::NoSummaryWait summaries;
    notes::Notes notes(host, voices, summaries, StopToken{});
    auto started = run_task(notes::start_taking_notes(notes, "Three hours"));
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    audio::testing::FakeOpen* mic = host.devices.live(false);
    audio::testing::FakeOpen* computer = host.devices.live(true);
    if (!mic || !computer) {
      state.SkipWithError("the capture opened no streams");
      return;
    }
    const auto voice = tone_block(500, 0.3);
    const auto music = tone_block(1000, 0.2);
    const double base = host.clock->now();
    Memory first, last;
    std::vector<std::pair<double, Memory>> marks;
    const auto blocks = static_cast<std::uint64_t>(total_seconds / kBlockSeconds);
    for (std::uint64_t b = 0; b < blocks; ++b) {
      const double at = base + double(b) * kBlockSeconds;
      host.clock->now_.store(at + kBlockSeconds + 0.005);
      audio::testing::FakeDevices::deliver(mic, voice, at);
      audio::testing::FakeDevices::deliver(computer, music, at);
      const double fed = double(b + 1) * kBlockSeconds;
      // Stay a little ahead of the recorder and the upload, never hours ahead of them.
      wait_for(
          [&] {
            return fed - double(notes.samples_written.load()) / 16000 < 2.0 &&
                   notes.pieces_waiting.load() <= 2;
          },
          60s);
      if (b + 1 == std::uint64_t(60 / kBlockSeconds)) first = own_memory();
      if ((b + 1) % std::uint64_t(1800 / kBlockSeconds) == 0) marks.emplace_back(fed, own_memory());
    }
    wait_for([&] { return double(notes.samples_written.load()) / 16000 >= total_seconds - 2; },
             60s);
    wait_for([&] { return notes.pieces_waiting.load() == 0; }, 60s);
    last = own_memory();
    notes::stop_notes(notes);
    wait_for([&] { return notes.copy_state().phase == RecordingPhase::done; }, 300s);
    const Memory finished = own_memory();

    state.counters["private_growth_MiB"] = last.private_mib - first.private_mib;
    state.counters["rss_growth_MiB"] = last.rss_mib - first.rss_mib;
    std::printf(
        "long note, %.0f min of audio: private %.1f MiB after the first minute, %.1f at "
        "the end (%+.2f MiB; goal <= 5), %.1f after the finish; RSS %.1f -> %.1f\n",
        total_seconds / 60, first.private_mib, last.private_mib,
        last.private_mib - first.private_mib, finished.private_mib, first.rss_mib, last.rss_mib);
    for (const auto& [fed, m] : marks)
      std::printf("  at %5.0f min: private %.1f MiB, RSS %.1f MiB\n", fed / 60, m.private_mib,
                  m.rss_mib);
    for (const auto& [name, c] : host.emitter_.counts())
      std::printf("  %-14s %8llu events, %10.2f MiB of payload\n", name.c_str(),
                  static_cast<unsigned long long>(c.first), double(c.second) / (1 << 20));
    const NotesState end = notes.copy_state();
    std::printf("  chunks %zu, error: %s\n", end.chunks.size(), end.error.value_or("none").c_str());
  }
}

}  // namespace

BENCHMARK(BM_LongNote)->Arg(180)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
  fork_standin();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  close(standin_service.keep_alive);
  waitpid(standin_service.pid, nullptr, 0);
  return 0;
}

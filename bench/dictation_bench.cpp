// The end of a dictation: the local work from the hotkey's release to the paste keystroke, for
// a 30 s clip recorded at 44.1 kHz and at 48 kHz (stereo, 16-bit, as a sound server delivers
// it, in 10 ms blocks), through the program's own recorder thread, dictation and HTTP client,
// with the stand-in service answering at once. Beside it, in the same iterations, the floor:
// the same clip already at 16 kHz, encoded as WAV and posted to the same stand-in on the same
// client. Each case reports the medians of both and their ratio (goal: at most 1.5); the
// second argument keeps the recording in the recordings folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/common/temp_dir.h"
#include "../tests/common/run_task.h"
#include "../tests/common/tray_lines.h"

#include "audio/recorder.h"
#include "audio/resample.h"
#include "dictation/core.h"
#include "dictation/dictation.h"
#include "dictation/overlay.h"
#include "dictation/transcribe.h"
#include "platform/fakes.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "standin.h"

namespace {

using namespace vesko;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSeconds = 30.0;
constexpr unsigned kChannels = 2;

// A microphone whose one stream the benchmark feeds by hand.
class BenchMicrophone final : public audio::DeviceLayer {
 public:
  explicit BenchMicrophone(std::uint32_t rate) : rate_(rate) {}

  std::optional<audio::Device> default_input() override {
    return audio::Device{"bench", "Bench microphone"};
  }
  std::optional<audio::Device> default_output() override { return std::nullopt; }
  Result<audio::StreamConfig> input_config(const audio::Device&) override {
    return audio::StreamConfig{rate_, kChannels, audio::SampleFormat::S16, "s16le"};
  }
  Result<audio::StreamConfig> output_config(const audio::Device&) override {
    return err("no output");
  }
  Result<std::unique_ptr<audio::Stream>> build_input(const audio::Device&, bool,
                                                     const audio::StreamConfig&,
                                                     audio::RecordSink& sink) override {
    return std::unique_ptr<audio::Stream>(std::make_unique<Open>(*this, sink));
  }
  Result<std::unique_ptr<audio::Stream>> build_output(const audio::Device&,
                                                      const audio::StreamConfig&,
                                                      audio::PlaybackSource&) override {
    return err("no output");
  }

  // Waits for the recorder's stream and delivers the interleaved clip to it in 10 ms blocks.
  bool deliver(const std::vector<std::int16_t>& frames) {
    std::unique_lock lock(mu_);
    if (!opened_.wait_for(lock, 5s, [&] { return running_ != nullptr; })) return false;
    const std::size_t block = rate_ / 100 * kChannels;
    for (std::size_t at = 0; at < frames.size(); at += block) {
      const std::size_t n = std::min(block, frames.size() - at);
      running_->data(std::span(reinterpret_cast<const std::byte*>(frames.data() + at), n * 2), 0.0);
    }
    return true;
  }

 private:
  class Open final : public audio::Stream {
   public:
    Open(BenchMicrophone& mic, audio::RecordSink& sink) : mic_(mic), sink_(sink) {}
    ~Open() override {
      std::lock_guard lock(mic_.mu_);
      mic_.running_ = nullptr;
    }
    Status start() override {
      {
        std::lock_guard lock(mic_.mu_);
        mic_.running_ = &sink_;
      }
      mic_.opened_.notify_all();
      return {};
    }

   private:
    BenchMicrophone& mic_;
    audio::RecordSink& sink_;
  };

  std::uint32_t rate_;
  std::mutex mu_;
  std::condition_variable opened_;
  // Set while the stream runs; a stopped stream is seen under the lock.
  audio::RecordSink* running_ = nullptr;
};

// No windows: the captions card has nowhere to show.
class NoDesk final : public Desk {
 public:
  platform::Window* window(std::string_view) override { return nullptr; }
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<Monitor> pointer_monitor() override { return std::nullopt; }
  std::optional<Monitor> primary_monitor() override { return std::nullopt; }
  std::optional<Monitor> window_monitor(platform::Window&) override { return std::nullopt; }
  std::optional<double> window_scale(platform::Window&) override { return 1.0; }
  std::optional<std::pair<int, int>> outer_position(platform::Window&) override {
    return std::nullopt;
  }
  void set_size(platform::Window&, int, int) override {}
  void set_position(platform::Window&, int, int) override {}
  void begin_move_drag(platform::Window&) override {}
  void post(std::function<void()> fn) override { fn(); }
};

// Speech-like: two tones under a slow swell, stereo.
std::vector<std::int16_t> clip_frames(std::uint32_t rate) {
  const auto n = static_cast<std::size_t>(kSeconds * rate);
  std::vector<std::int16_t> out(n * kChannels);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double x = (0.5 + 0.4 * std::sin(2 * M_PI * 3 * t)) *
                     (0.5 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 1330 * t));
    for (unsigned c = 0; c < kChannels; ++c)
      out[i * kChannels + c] = static_cast<std::int16_t>(x * 20000);
  }
  return out;
}

struct Bench {
  testing_support::TempDir dir{"vesko-dictation-bench"};
  standin::Standin service;
  std::shared_ptr<service::HttpClient> http = service::build_http_client();
  std::string token = service.issue_token();
  platform::FakeCredentialStore keyring;
  shell::RecordingEmitter emitter;
  testing_support::RecordingTray tray;
  NoDesk desk;

  Bench() { service.transcript("Thirty seconds of dictation, transcribed."); }

  // The floor: the 16 kHz clip encoded as WAV and posted as the dictation posts it.
  bool post_floor(const std::vector<float>& clip16) {
    auto wav = finish_clip(clip16, audio::kTargetRate);
    if (!wav) return false;
    service::Request r;
    r.method = "POST";
    r.url = service::endpoint(service.url(), "/v1/transcribe");
    r.bearer(token);
    std::vector<service::FormPart> form;
    form.push_back({"audio", std::string(wav->begin(), wav->end()), "audio.wav", "audio/wav"});
    for (const char* name : {"cleanup", "accurate"})
      form.push_back({name, "false", std::nullopt, std::nullopt});
    r.body = std::move(form);
    auto reply = testing::run_task(http->send(std::move(r)));
    return reply && reply->status == 200;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ReleaseToPaste(benchmark::State& state) {
  Bench& b = bench();
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const bool keep = state.range(1) != 0;
  const std::vector<std::int16_t> frames = clip_frames(rate);
  std::vector<float> mono(frames.size() / kChannels);
  for (std::size_t i = 0; i < mono.size(); ++i)
    mono[i] = (frames[2 * i] + frames[2 * i + 1]) / 2.0f / 32768.0f;
  const std::vector<float> clip16 = audio::resample_clip(mono, rate).value();

  Settings settings;
  settings.server_url = b.service.url();
  settings.username = std::string(standin::kUsername);
  settings.live_captions = false;
  settings.beeps = false;
  settings.keep_recordings = keep;
  Core core(b.dir.path() / "settings.json", settings, b.token, b.keyring, b.emitter, b.tray);
  Overlay overlay(b.desk, b.emitter);

  BenchMicrophone mic(rate);
  AudioThreadRecorder recorder(audio::spawn_audio_thread(mic));
  // With captions off, no live stream is asked for.
  ServiceLiveCaptions live;
  struct BenchPorts final : audio::Tones, DictationDesktop, DictationRecords {
    explicit BenchPorts(std::filesystem::path f) : folder(std::move(f)) {}
    void play(audio::ToneList) override {}
    void show_main_window() override {}
    std::optional<std::string> foreground_app() override { return std::nullopt; }
    std::optional<platform::FrontApp> front_window() override { return std::nullopt; }
    Result<std::int64_t> insert_entry(const store::NewEntry&) override { return 1; }
    Result<std::filesystem::path> recordings_folder() override { return folder; }
    std::filesystem::path folder;
  } bench_ports(b.dir.path() / "recordings");
  std::mutex mu;
  std::optional<std::promise<Clock::time_point>> pasted;
  // Tells the bench when the text was pasted.
  struct BenchOutlet final : TextOutlet {
    std::mutex& mu;
    std::optional<std::promise<Clock::time_point>>& pasted;
    BenchOutlet(std::mutex& m, std::optional<std::promise<Clock::time_point>>& p)
        : mu(m), pasted(p) {}
    Result<Pasted> paste_keystroke(std::string, const PasteOptions&) override {
      const auto at = Clock::now();
      std::lock_guard lock(mu);
      if (pasted) pasted->set_value(at);
      pasted.reset();
      return Pasted{};
    }
    Status clipboard_set(std::string) override { return {}; }
    void hand_over_clipboard() override {}
  } outlet(mu, pasted);
  Dictation dictation(
      core, overlay, b.emitter, outlet,
      {recorder, bench_ports, live, *b.http, bench_ports, bench_ports, real_clock()});

  std::vector<double> local_ms, floor_ms;
  for (auto _ : state) {
    std::future<Clock::time_point> paste_at;
    {
      std::lock_guard lock(mu);
      pasted.emplace();
      paste_at = pasted->get_future();
    }
    dictation.on_hotkey(true);
    if (!mic.deliver(frames)) {
      state.SkipWithError("the recorder never opened the microphone");
      break;
    }
    const auto released = Clock::now();
    dictation.stop_dictation();
    if (paste_at.wait_for(10s) != std::future_status::ready) {
      state.SkipWithError("no paste");
      break;
    }
    const double local =
        std::chrono::duration<double, std::milli>(paste_at.get() - released).count();
    state.SetIterationTime(local / 1000);
    local_ms.push_back(local);
    while (core.read_status() != DictationStatus::idle) std::this_thread::sleep_for(1ms);
    // Past the hotkey's debounce, so the next press starts a dictation again.
    std::this_thread::sleep_for(Dictation::kDebounce + 20ms);

    const auto before = Clock::now();
    if (!b.post_floor(clip16)) {
      state.SkipWithError("the floor's post failed");
      break;
    }
    floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  const double local = median(local_ms);
  const double floor = median(floor_ms);
  state.counters["local_ms"] = local;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = floor > 0 ? local / floor : 0;
}

BENCHMARK(BM_ReleaseToPaste)
    ->ArgsProduct({{44100, 48000}, {0, 1}})
    ->ArgNames({"rate", "keep"})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

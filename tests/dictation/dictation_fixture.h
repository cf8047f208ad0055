// What the dictation tests share: a desk of fake windows and monitors whose posted work runs
// when the test says, an emitter the tests read, a Core in a temporary folder, and ports that
// record what the dictation asked of the recorder, the tones, the paste and the history.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "common/tray_lines.h"
#include "dictation/core.h"
#include "dictation/dictation.h"
#include "dictation/overlay.h"
#include "dictation/screen.h"
#include "platform/fakes.h"
#include "shell/emitter.h"

namespace vesko::testing {

using namespace std::chrono_literals;

// Polls `done` for up to `limit`; the tasks under test run on the runtime's own threads.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

class FakeDesk final : public Desk {
 public:
  FakeDesk() {
    overlay = std::make_unique<platform::FakeWindow>("overlay");
    pill = std::make_unique<platform::FakeWindow>("pill");
  }

  platform::Window* window(std::string_view label) override {
    std::lock_guard lock(mu);
    if (label == "overlay" && has_overlay) return overlay.get();
    if (label == "pill" && has_pill) return pill.get();
    return nullptr;
  }
  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mu);
    return screens;
  }
  std::optional<Monitor> pointer_monitor() override {
    std::lock_guard lock(mu);
    return under_pointer;
  }
  std::optional<Monitor> primary_monitor() override {
    std::lock_guard lock(mu);
    return primary;
  }
  std::optional<Monitor> window_monitor(platform::Window&) override {
    std::lock_guard lock(mu);
    return of_window;
  }
  std::optional<double> window_scale(platform::Window&) override { return 1.0; }
  std::optional<std::pair<int, int>> outer_position(platform::Window& w) override {
    return w.position();
  }
  void set_size(platform::Window& w, int width, int height) override {
    std::lock_guard lock(mu);
    sizes.push_back({w.label(), width, height});
  }
  void set_position(platform::Window& w, int x, int y) override { w.move(x, y); }
  void begin_move_drag(platform::Window&) override {
    std::lock_guard lock(mu);
    ++drags;
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    posted.push_back(std::move(fn));
  }

  // Runs what was posted so far, as the event loop would, in order.
  void run_posted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mu);
    return posted.size();
  }

  struct Size {
    std::string label;
    int width, height;
  };

  std::mutex mu;
  std::unique_ptr<platform::FakeWindow> overlay, pill;
  bool has_overlay = true, has_pill = true;
  std::vector<Monitor> screens;
  std::optional<Monitor> under_pointer, primary, of_window;
  std::vector<Size> sizes;
  int drags = 0;
  std::deque<std::function<void()>> posted;
};

// Keeps every event for the tests to read; safe from any thread.
class EventLog final : public shell::Emitter {
 public:
  void emit_raw(std::string_view name, unsigned, std::string payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(payload)});
  }
  // The payloads of every event of that name, in order.
  std::vector<std::string> payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }
  std::size_t count(std::string_view name) const { return payloads(name).size(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline Monitor monitor(std::optional<std::string> name, Rect bounds, Rect work,
                       double scale = 1.0) {
  return {std::move(name), bounds, work, scale};
}

// A Core with a token and the settings the test gives, in a folder of its own.
struct CoreHarness {
  explicit CoreHarness(Settings settings = {}, std::optional<std::string> token = "tok")
      : core(dir.path() / "settings.json", std::move(settings), std::move(token), keyring, events,
             tray) {}

  testing_support::TempDir dir{"vesko-dictation"};
  platform::FakeCredentialStore keyring;
  EventLog events;
  testing_support::RecordingTray tray;
  Core core;
};

inline std::string tone_name(audio::ToneList tones) {
  if (tones.data() == audio::TONE_START.data()) return "start";
  if (tones.data() == audio::TONE_STOP.data()) return "stop";
  if (tones.data() == audio::TONE_ERROR.data()) return "error";
  if (tones.data() == audio::TONE_SKIPPED.data()) return "skipped";
  return "other";
}

// Ports that record what was asked of them. Everything is read and written under `mu`.
struct FakePorts final : TextOutlet,
                         DictationRecorder,
                         audio::Tones,
                         LiveCaptions,
                         DictationDesktop,
                         DictationRecords {
  std::mutex mu;
  int recorder_starts = 0;
  int recorder_stops = 0;
  std::optional<std::string> mic_error;  // the recorder refuses to start with it
  std::uint32_t mic_rate = 48000;
  std::optional<audio::Recording> recording;           // what a stop hands over
  std::optional<std::shared_future<void>> stop_gate;   // a stop waits for it
  std::optional<std::shared_future<void>> start_gate;  // a start waits for it
  std::function<void()> recorder_delay;                // runs before every start and stop
  bool mic_open = false;                               // between a start and the next stop
  std::vector<std::string> tones;
  int main_shown = 0;
  int front_lookups = 0;
  std::vector<std::string> pasted;
  std::vector<std::string> copied;
  std::optional<std::string> copy_error;  // the clipboard refuses every copy with it
  Result<Pasted> paste_outcome = Pasted{};
  std::vector<PasteOptions> paste_options;
  std::optional<platform::FrontApp> front;  // the window in front when the key is released
  std::vector<store::NewEntry> entries;
  std::optional<std::string> insert_error;  // history.db refuses every row with it
  std::filesystem::path recordings;
  std::optional<audio::BlockSender> listener;  // the live captions' feed while recording
  std::shared_ptr<service::HttpClient> http;

  // A block of microphone audio, as the recorder forwards it.
  bool push(std::vector<float> block) {
    std::lock_guard lock(mu);
    return listener && listener->send(std::move(block));
  }

  Result<Pasted> paste_keystroke(std::string text, const PasteOptions& options) override {
    std::lock_guard lock(mu);
    pasted.push_back(std::move(text));
    paste_options.push_back(options);
    return paste_outcome;
  }
  Status clipboard_set(std::string text) override {
    std::lock_guard lock(mu);
    if (copy_error) return err(*copy_error);
    copied.push_back(std::move(text));
    return {};
  }
  void hand_over_clipboard() override {}

  Result<std::uint32_t> start_recording(std::optional<audio::BlockSender> to) override {
    wait_for(&FakePorts::start_gate);
    std::lock_guard lock(mu);
    ++recorder_starts;
    if (mic_error) return err(*mic_error);
    listener = std::move(to);
    mic_open = true;
    return mic_rate;
  }
  std::optional<audio::Recording> stop_recording() override {
    wait_for(&FakePorts::stop_gate);
    std::lock_guard lock(mu);
    ++recorder_stops;
    listener.reset();  // as the recorder does: the captions see the end of the audio
    mic_open = false;
    return recording;
  }
  void play(audio::ToneList tones_played) override {
    std::lock_guard lock(mu);
    tones.push_back(tone_name(tones_played));
  }
  // The service's own live stream: the tests point it at a stand-in.
  std::shared_ptr<service::LiveStream> start_live(service::LiveOptions options,
                                                  std::shared_ptr<service::LiveTarget> target,
                                                  OneshotReceiver<std::uint32_t> rate,
                                                  Receiver<std::vector<float>> blocks) override {
    return service::start_live_captions(std::move(options), std::move(target), std::move(rate),
                                        std::move(blocks));
  }
  void show_main_window() override {
    std::lock_guard lock(mu);
    ++main_shown;
  }
  std::optional<std::string> foreground_app() override {
    std::lock_guard lock(mu);
    ++front_lookups;
    return "gedit";
  }
  std::optional<platform::FrontApp> front_window() override {
    std::lock_guard lock(mu);
    return front;
  }
  Result<std::int64_t> insert_entry(const store::NewEntry& e) override {
    std::lock_guard lock(mu);
    if (insert_error) return err(*insert_error);
    entries.push_back(e);
    return static_cast<std::int64_t>(entries.size());
  }
  Result<std::filesystem::path> recordings_folder() override {
    std::lock_guard lock(mu);
    return recordings;
  }

  // The ports of a dictation made with these fakes; without a client of its own, one that
  // the tests never send through.
  DictationPorts ports(Clock& clock) {
    if (!http) http = service::build_http_client();
    return {*this, *this, *this, *http, *this, *this, clock};
  }

  FakePorts& with_http(std::shared_ptr<service::HttpClient> client) {
    http = std::move(client);
    return *this;
  }

  // Waits for the gate, when there is one, after the delay, when there is one.
  void wait_for(std::optional<std::shared_future<void>> FakePorts::*gate_member) {
    std::optional<std::shared_future<void>> gate;
    std::function<void()> delay;
    {
      std::lock_guard lock(mu);
      gate = this->*gate_member;
      delay = recorder_delay;
    }
    if (delay) delay();
    if (gate) gate->wait();
  }

  template <class T>
  T read(T FakePorts::*member) {
    std::lock_guard lock(mu);
    return this->*member;
  }
};

// One dictation set-up: Core, the captions window on a fake desk, fake ports and a clock that
// moves only when told. Its end opens a held stop, so the dictation's tasks can be stopped.
struct DictationHarness {
  explicit DictationHarness(Settings settings = quiet_settings(),
                            std::optional<std::string> token = "tok",
                            std::shared_ptr<service::HttpClient> http = nullptr)
      : core(std::move(settings), std::move(token)),
        overlay(desk, core.events, clock),
        dictation(core.core, overlay, core.events, fakes,
                  fakes.with_http(std::move(http)).ports(clock)) {
    desk.under_pointer = monitor("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    fakes.recordings = core.dir / "recordings";
  }
  ~DictationHarness() { release_stop(); }

  // Settings without the live captions, so nothing reaches for a service.
  static Settings quiet_settings() {
    Settings s;
    s.live_captions = false;
    return s;
  }

  // Holds every recorder stop until release_stop(), so the status stays "transcribing".
  void hold_stop() {
    gate_open.emplace();
    std::lock_guard lock(fakes.mu);
    fakes.stop_gate = gate_open->get_future().share();
  }
  void release_stop() {
    if (gate_open) gate_open->set_value();
    gate_open.reset();
  }

  std::vector<std::string> statuses() { return core.events.payloads("status"); }

  ManualClock clock;
  CoreHarness core;
  FakeDesk desk;
  FakePorts fakes;
  Overlay overlay;
  Dictation dictation;
  std::optional<std::promise<void>> gate_open;
};

// A recording of `seconds` at `rate` whose samples all have the value `level`, made by the
// recorder's own clip writer in blocks of 10 ms, as the microphone delivers them.
inline audio::Recording flat_recording(double seconds, float level, std::uint32_t rate = 16000) {
  audio::WavClipWriter writer(rate, seconds);
  const std::vector<float> samples(static_cast<std::size_t>(seconds * rate), level);
  const std::size_t block = std::max<std::size_t>(rate / 100, 1);
  for (std::size_t at = 0; at < samples.size(); at += block)
    writer.append(std::span(samples).subspan(at, std::min(block, samples.size() - at)));
  return audio::finish_recording(std::move(writer));
}

}  // namespace vesko::testing

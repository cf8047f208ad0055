// A note session over fakes: a host whose capture is fed by the test, whose clock skips every
// wait at once, with its own store, notes folder and emitter, and the stand-in service behind
// the HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "notes/recovery.h"
#include "notes/session.h"
#include "notes_fixture.h"
#include "service/http.h"
#include "shell/emitter.h"
#include "standin.h"
#include "store/history.h"

namespace vesko::notes::testing {

using namespace std::chrono_literals;

// Every sleep returns at once and moves the clock on by its length, so retry delays and the
// 30-minute give-up pass in no real time.
class SkipClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  Task<void> sleep_for(std::chrono::steady_clock::duration d) override {
    if (real_sleeps.load()) {
      co_await vesko::sleep_for(d);
      co_return;
    }
    {
      std::lock_guard lock(mu_);
      now_ += d;
      slept_.push_back(d);
    }
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  void advance(std::chrono::steady_clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  // Waits that really take their time, for what a test must see happen meanwhile.
  std::atomic<bool> real_sleeps{false};

  std::vector<std::chrono::steady_clock::duration> slept() const {
    std::lock_guard lock(mu_);
    return slept_;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::steady_clock::duration> slept_;
};

inline audio::MixedBlock block_of(std::int16_t level, float mic = 0.5f, float computer = 0.25f) {
  audio::MixedBlock b;
  b.samples.assign(audio::kMixBlock, level);
  // A square wave of the level: its RMS is the level itself.
  for (std::size_t i = 1; i < b.samples.size(); i += 2)
    b.samples[i] = static_cast<std::int16_t>(-level);
  b.mic_level = mic;
  b.computer_level = computer;
  return b;
}

// The capture the test feeds: blocks go to the recorder until the session stops the capture,
// which closes the channel as the real capture does once it has wound down.
class FakeCapture {
 public:
  audio::CaptureSession open() {
    if (watcher_.joinable()) {
      watcher_stop_.request_stop();
      watcher_.join();
    }
    auto [tx, rx] = make_channel<audio::MixedBlock>();
    {
      std::lock_guard lock(mu_);
      sender_.emplace(std::move(tx));
    }
    StopSource stop;
    stop_ = stop.token();
    watcher_stop_ = StopSource(stop_);
    notice_ = std::make_shared<audio::NoticeSlot>();
    watcher_ = std::thread([this, stop = watcher_stop_.token()] {
      while (!stop.stop_requested() && !quit_.load()) std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mu_);
      sender_.reset();
    });
    return {std::move(stop), notice_, true, true, std::move(rx)};
  }
  ~FakeCapture() {
    quit_.store(true);
    if (watcher_.joinable()) watcher_.join();
  }
  // False once the capture has stopped.
  bool feed(const audio::MixedBlock& block, int count = 1) {
    std::lock_guard lock(mu_);
    if (!sender_) return false;
    for (int i = 0; i < count; ++i) sender_->send(block);
    return true;
  }
  bool stopped() const { return stop_.stop_requested(); }
  audio::NoticeSlot& notice() { return *notice_; }

 private:
  std::mutex mu_;
  std::optional<Sender<audio::MixedBlock>> sender_;
  StopToken stop_;  // the session's
  StopSource watcher_stop_;
  std::shared_ptr<audio::NoticeSlot> notice_;
  std::atomic<bool> quit_{false};
  std::thread watcher_;
};

class FakeHost final : public NotesHost {
 public:
  explicit FakeHost(const fs::path& root)
      : history_((root / "history.db").string()), folder_(root / "Vesko Notes") {}

  std::optional<std::string> token() override {
    std::lock_guard lock(mu_);
    return token_;
  }
  Settings settings() override {
    std::lock_guard lock(mu_);
    return settings_;
  }
  service::HttpClient& http() override { return *http_; }
  store::History& history() override { return history_; }
  shell::Emitter& emitter() override { return emitter_; }
  Result<fs::path> notes_folder() override { return folder_; }
  const fs::path& folder() const { return folder_; }
  CaptureSupport probe_capture() override {
    return real_capture ? audio::probe_capture_sources() : support;
  }
  Result<audio::CaptureSession> start_capture(const CaptureSupport& probed) override {
    if (real_capture) return audio::start_capture(probed);
    if (capture_error) return err(*capture_error);
    return capture.open();
  }
  std::thread spawn_recorder(std::function<void()> body) override {
    if (no_threads_left) throw std::system_error(EAGAIN, std::generic_category());
    return NotesHost::spawn_recorder(std::move(body));
  }
  Clock& clock() override { return clock_; }
  void set_pill_notes_active(bool recording) override { pill_active = recording; }
  void set_bookmark_hotkey_active(bool active) override { bookmark_hotkey = active; }
  void show_main_no_activate() override { ++main_shown; }
  void show_pill_error(const std::string& sentence) override {
    std::lock_guard lock(mu_);
    pill_error = sentence;
  }
  void play_bookmark_tone() override { ++tones; }

  void set_token(std::optional<std::string> t) {
    std::lock_guard lock(mu_);
    token_ = std::move(t);
  }
  template <class F>
  void change_settings(F f) {
    std::lock_guard lock(mu_);
    f(settings_);
  }

  SkipClock clock_;
  shell::RecordingEmitter emitter_;
  FakeCapture capture;
  CaptureSupport support{true, "Microphone", "Speakers", std::nullopt, std::nullopt};
  std::optional<std::string> capture_error;
  bool no_threads_left = false;  // the system refuses the recorder its thread
  bool real_capture = false;     // the sound server's microphone and output instead of `capture`
  std::atomic<bool> pill_active{false};
  std::atomic<bool> bookmark_hotkey{false};
  std::atomic<int> main_shown{0};
  std::atomic<int> tones{0};
  std::optional<std::string> pill_error;

 private:
  std::mutex mu_;
  std::optional<std::string> token_ = "tok";
  Settings settings_;
  std::shared_ptr<service::HttpClient> http_ = service::HttpClient::create().value();
  store::History history_;
  fs::path folder_;
};

// The session's and the recoveries' other collaborators as a test sets them: an unset member
// recognises no voice, keeps none, waits for no summary, and the program is never busy.
struct FakeVoices final : VoiceNaming {
  std::function<Result<std::vector<VoiceMatch>>(const std::vector<SpeakerVoice>&,
                                                std::optional<std::int64_t>)>
      recognize_voices_fn;
  std::function<void(const std::vector<VoiceMatch>&, std::vector<Segment>&,
                     std::optional<NoteSummary>&)>
      apply_voice_names_fn;
  std::function<Status(std::int64_t, const std::vector<SpeakerVoice>&,
                       const std::vector<VoiceMatch>&)>
      keep_voices_fn;

  Result<std::vector<VoiceMatch>> recognize_voices(const std::vector<SpeakerVoice>& voices,
                                                   std::optional<std::int64_t> note) override {
    if (!recognize_voices_fn) return std::vector<VoiceMatch>{};
    return recognize_voices_fn(voices, note);
  }
  void apply_voice_names(const std::vector<VoiceMatch>& matches, std::vector<Segment>& segments,
                         std::optional<NoteSummary>& summary) override {
    if (apply_voice_names_fn) apply_voice_names_fn(matches, segments, summary);
  }
  Status keep_voices(std::int64_t note, const std::vector<SpeakerVoice>& voices,
                     const std::vector<VoiceMatch>& matches) override {
    return keep_voices_fn ? keep_voices_fn(note, voices, matches) : Status{};
  }
};

struct FakeSummaryWait final : SummaryWait {
  std::function<Task<void>(std::int64_t, std::string, std::vector<Segment>)> apply_fn;
  Task<void> apply(std::int64_t note, std::string session, std::vector<Segment> segments) override {
    if (apply_fn) co_await apply_fn(note, std::move(session), std::move(segments));
  }
};

struct FakeActivity final : AppActivity {
  std::atomic<bool> busy{false};
  bool app_busy() override { return busy.load(); }
};

// Polls `done` for up to `limit` of real time.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_utc();
    host_.change_settings([&](Settings& s) { s.server_url = standin_.url(); });
    host_.set_token(standin_.issue_token());
  }
  void TearDown() override {
    // No task of the session may outlive the fixture.
    stop_notes(notes_);
    EXPECT_TRUE(eventually([&] { return !busy(); })) << "the session didn't end";
  }
  bool busy() {
    const auto phase = notes_.copy_state().phase;
    return notes_starting().load() != 0 || notes_.uploads_running.load() != 0 ||
           phase == RecordingPhase::recording || phase == RecordingPhase::sending ||
           phase == RecordingPhase::speakers;
  }
  RecordingPhase phase() { return notes_.copy_state().phase; }
  bool wait_done() {
    return eventually([&] { return phase() == RecordingPhase::done; });
  }
  Result<NotesState> start(std::string title = "") {
    return run_task(start_taking_notes(notes_, std::move(title)));
  }
  // The notes-state payloads emitted so far, as JSON texts.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : host_.emitter_.take())
      if (e.name == "notes-state") out.push_back(e.payload);
    return out;
  }

  TempDir dir_;
  standin::Standin standin_;
  FakeHost host_{dir_.path()};
  FakeVoices voices_;
  FakeSummaryWait summaries_;
  StopSource program_stop_;
  Notes notes_{host_, voices_, summaries_, program_stop_.token()};
};

}  // namespace vesko::notes::testing

// The hotkey's rules and the recording half of a dictation; the finishing half is finish.cpp.
#include "dictation/dictation.h"

#include <utility>

#include "audio/resample.h"
#include "base/log.h"
#include "dictation/core.h"
#include "dictation/transcribe.h"

namespace vesko {
namespace {

constexpr std::string_view kTarget = "vesko_lib::core";

std::string_view action_word(int action) {
  static constexpr std::string_view words[] = {"start", "stop", "nothing"};
  return words[action];
}

// The captions stream's converter to 16 kHz.
class LiveConverter final : public service::LiveResampler {
 public:
  explicit LiveConverter(audio::StreamResampler r) : resampler_(std::move(r)) {}
  Result<std::vector<float>> feed(std::span<const float> samples) override {
    return audio::resample_feed(resampler_, samples);
  }
  Result<std::vector<float>> flush() override { return audio::resample_flush(resampler_); }

 private:
  audio::StreamResampler resampler_;
};

// What one dictation's live stream reaches: the converter, and the captions card while this
// dictation is the one recording.
class DictationCaptions final : public service::LiveTarget {
 public:
  DictationCaptions(Core& core, Overlay& overlay, std::uint64_t generation)
      : core_(core), overlay_(overlay), generation_(generation) {}

  Result<std::unique_ptr<service::LiveResampler>> new_resampler(std::uint32_t rate) override {
    auto made = audio::new_resampler(rate);
    if (!made) return err(made.error());
    return std::unique_ptr<service::LiveResampler>(
        std::make_unique<LiveConverter>(std::move(made).value()));
  }
  void show_captions(const std::string& committed, const std::string& tentative) override {
    overlay_.captions(committed, tentative);
  }
  // Only while this dictation still records: a stopped one's card shows its own outcome.
  void unavailable(const std::string&) override {
    if (core_.generation() == generation_ && core_.read_status() == DictationStatus::recording)
      overlay_.captions_unavailable();
  }

 private:
  Core& core_;
  Overlay& overlay_;
  std::uint64_t generation_;
};

}  // namespace

Dictation::Dictation(Core& core, Overlay& overlay, shell::Emitter& emitter, TextOutlet& outlet,
                     DictationPorts ports)
    : core_(core),
      overlay_(overlay),
      emitter_(emitter),
      outlet_(outlet),
      ports_(std::move(ports)) {}

Dictation::~Dictation() {
  if (auto stream = take_live()) stream->abort();
}

void Dictation::on_hotkey(bool pressed) {
  if (core_.hotkeys_paused()) return;
  std::chrono::steady_clock::duration held{0};
  {
    std::lock_guard lock(press_mutex_);
    const auto now = clock().now();
    // A bouncing key, or a second tap too soon to mean anything: not even the last press.
    if (pressed && last_press_ && now - *last_press_ < kDebounce) return;
    if (last_press_) held = now - *last_press_;
    if (pressed) last_press_ = now;
  }

  const DictationStatus status = core_.read_status();
  Action action = Action::nothing;
  if (status == DictationStatus::idle && pressed) {
    action = Action::start;
  } else if (status == DictationStatus::recording && (pressed || held >= kHold)) {
    action = Action::stop;
  }
  log::debug(kTarget, "hotkey event pressed={} held={}ms status={} action={}", pressed,
             std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), to_string(status),
             action_word(static_cast<int>(action)));

  if (action == Action::start) {
    start();
  } else if (action == Action::stop) {
    stop_dictation();
  }
}

void Dictation::start() {
  if (!core_.clone_token()) {
    play_beep(audio::TONE_ERROR);
    core_.set_error("Sign in to start dictating.");
    ports_.desktop.show_main_window();
    return;
  }
  // Taken before the status says recording: every stop is asked for after this start.
  RecorderTurn turn = next_recorder_turn();
  core_.set_status(DictationStatus::recording);
  core_.set_error(std::nullopt);
  core_.set_dictation_failed(false);
  play_beep(audio::TONE_START);
  const std::uint64_t generation = core_.next_generation();
  const Settings settings = core_.clone_settings();

  auto [chunk_tx, chunk_rx] = make_channel<std::vector<float>>();
  auto [rate_tx, rate_rx] = make_oneshot<std::uint32_t>();
  std::optional<audio::BlockSender> listener;
  if (settings.live_captions) {
    service::LiveOptions options{settings.server_url, core_.clone_token().value_or(""),
                                 transcribe_options(settings)};
    // Shown first, so a connection refused at once already finds this dictation's card.
    overlay_.show_for_dictation();
    auto stream = ports_.live.start_live(
        std::move(options), std::make_shared<DictationCaptions>(core_, overlay_, generation),
        std::move(rate_rx), std::move(chunk_rx));
    {
      // A stream left from an earlier dictation is only let go of; it ends by itself.
      std::lock_guard lock(live_mutex_);
      live_ = std::move(stream);
    }
    listener = std::move(chunk_tx);
  }
  // Without captions nobody reads the blocks or the rate: both receivers are gone by now.
  tasks_.spawn(dictation_task(listener.has_value(), std::move(listener), std::move(rate_tx),
                              generation, std::move(turn)),
               "dictation");
}

Task<void> Dictation::dictation_task(bool live, std::optional<audio::BlockSender> chunks,
                                     OneshotSender<std::uint32_t> rate, std::uint64_t generation,
                                     RecorderTurn turn) {
  if (!live) chunks.reset();
  // The recorder takes the only sender, so the captions see the end of the audio when it stops.
  auto job = [&recorder = ports_.recorder, listener = std::move(chunks),
              turn = std::move(turn)]() mutable {
    return in_turn(turn, [&] { return recorder.start_recording(std::move(listener)); });
  };
  Result<std::uint32_t> opened = co_await blocking(std::move(job));
  if (!opened) {
    if (auto stream = take_live()) stream->abort();
    overlay_.done(std::nullopt, std::nullopt);
    play_beep(audio::TONE_ERROR);
    core_.set_error(fmt::format("Microphone: {}", opened.error()));
    core_.set_status(DictationStatus::idle);
    co_return;
  }
  (void)std::move(rate).send(*opened);

  co_await clock().sleep_for(kLimit);
  if (core_.generation() == generation && core_.read_status() == DictationStatus::recording) {
    log::info(kTarget, "dictation reached {}s, stopping it", kLimit.count());
    stop_dictation();
  }
}

void Dictation::stop_dictation() {
  core_.set_status(DictationStatus::transcribing);
  overlay_.send_transcribing();
  play_beep(audio::TONE_STOP);
  tasks_.spawn(paste_result(), "dictation-finish");
}

void Dictation::play_beep(audio::ToneList tones) {
  if (!core_.clone_settings().beeps) return;
  ports_.tones.play(tones);
}

Dictation::RecorderTurn Dictation::next_recorder_turn() {
  auto done = std::make_shared<std::promise<void>>();
  std::lock_guard lock(recorder_mutex_);
  std::shared_future<void> before = std::exchange(recorder_turn_, done->get_future().share());
  return RecorderTurn{std::move(before), std::move(done)};
}

std::shared_ptr<service::LiveStream> Dictation::take_live() {
  std::lock_guard lock(live_mutex_);
  return std::exchange(live_, nullptr);
}

}  // namespace vesko

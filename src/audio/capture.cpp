/*
 * Records the microphone and the computer's audio together and keeps going when one of them fails.
 * start_capture spawns a devices thread that opens the sources, waits for its answer, and then
 * starts the mixer thread. Each stream's Handler places its chunks on a timeline shared by both
 * sources and sends them over a channel to the mixer, whose mixed blocks reach the caller through
 * the session. The devices thread then watches for lost streams, reopens them and keeps the
 * session's notice up to date until a stop is requested.
 */
#include "audio/capture.h"

#include <fmt/core.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "audio/input.h"
#include "base/log.h"
#include "base/runtime.h"

namespace vesko::audio {

namespace {

constexpr const char* kTarget = "vesko_lib::capture::platform";

// The session's time zero, set once by whichever source's first block comes first.
struct TimeZero {
  std::mutex mu;
  std::optional<double> value;

  // Both sources' handlers may call this at once, so the lock makes one candidate win; later calls
  // get that value back whatever they offer. It also outlives reopened streams, so sound after a
  // loss still lands at its real time in the session.
  double settle(double candidate) {
    std::lock_guard lock(mu);
    if (!value) value = candidate;
    return *value;
  }
};

// Alignment state of one source. The slot and its handlers share it, so a reopened stream carries
// on from the positions the earlier one reached.
struct LockedSource {
  std::mutex mu;
  SourceInputState state;
};

// Where one opened stream's chunks go: placed on the session's timeline, to the mixer. One per
// opened stream.
class Handler final : public ChunkSink {
 public:
  Handler(Sender<MixerMessage> capture, std::shared_ptr<TimeZero> zero,
          std::shared_ptr<LockedSource> source, std::shared_ptr<CaptureClock> clock, int index)
      : capture_(std::move(capture)),
        zero_(std::move(zero)),
        source_(std::move(source)),
        clock_(std::move(clock)),
        index_(index) {}

  // Until this is called the rate is 0, and chunk then counts every block as having no length.
  void configured(const StreamConfig& config) override { rate_ = config.rate; }
  void chunk(InputChunk chunk) override;

 private:
  Sender<MixerMessage> capture_;
  std::shared_ptr<TimeZero> zero_;
  std::shared_ptr<LockedSource> source_;
  std::shared_ptr<CaptureClock> clock_;
  int index_;
  std::uint32_t rate_ = 0;
  bool first_ = true;
};

void Handler::chunk(InputChunk chunk) {
  const double arrival = clock_->now();
  const double length = rate_ > 0 ? static_cast<double>(chunk.samples.size()) / rate_ : 0.0;
  const double stamp = chunk.captured_at;
  if (first_) {
    first_ = false;
    const double ms = std::round((arrival - stamp) * 1000.0);
    if (index_ == kMicrophone) {
      log::info(kTarget,
                "notes: microphone stamped {:.0f}ms before it arrived (the sound server's "
                "capture time, {}Hz)",
                ms, rate_);
    } else {
      log::info(kTarget, "notes: computer audio stamped {:.0f}ms before it arrived ({}Hz)", ms,
                rate_);
    }
  }
  // The stamp may lie up to 5 s before the block could have begun and 1 s after it arrived. For
  // 480 samples at 48000 Hz arriving at 100.0, that accepts 94.99 to 101.0; a NaN or infinite
  // stamp is refused.
  const bool plausible =
      std::isfinite(stamp) && stamp >= arrival - length - 5.0 && stamp <= arrival + 1.0;
  // With an implausible stamp the start is worked out from the arrival, 99.99 in that example, so
  // a bad clock value can't become time zero for both sources.
  const double zero = zero_->settle(plausible ? stamp : arrival - length);
  std::vector<PositionedBlock> placed;
  {
    std::lock_guard lock(source_->mu);
    placed = align_source_block(source_->state, chunk.samples, rate_, stamp - zero, arrival - zero);
  }
  // Sent after the source's lock is released, so the lock covers only the alignment.
  for (PositionedBlock& block : placed) {
    capture_.send(MixerMessage{block.position, index_, std::move(block.samples)});
  }
}

struct SourceSlot {
  SourceSlot(InputSource k, int i) : kind(k), index(i) {}
  InputSource kind;
  int index;
  std::shared_ptr<LockedSource> input = std::make_shared<LockedSource>();
  // Where the stream reports its failure; the devices thread polls it in notice_lost.
  std::unique_ptr<FailureSlot> failure = std::make_unique<FailureSlot>();
  // Declared before the stream, so it is destroyed after it: the stream delivers chunks to this
  // handler by reference.
  std::unique_ptr<Handler> handler;  // the running stream's, or the last one's
  std::unique_ptr<OpenedInput> stream;
  // Why the source stopped, kept until it is back; stall_notice builds its text from this.
  std::optional<std::string> loss;
  // Set only once a running stream is lost. A source that failed to open at the start has none, so
  // retry leaves it alone.
  std::optional<double> next_attempt;
};

struct Supervision {
  DeviceLayer& devices;
  std::shared_ptr<CaptureClock> clock;
  Sender<MixerMessage> capture;
  std::shared_ptr<TimeZero> zero = std::make_shared<TimeZero>();
  // The order must match kMicrophone and kComputerAudio, as supervise_capture uses those as
  // indexes into this array.
  std::array<SourceSlot, 2> sources{SourceSlot(InputSource::Microphone, kMicrophone),
                                    SourceSlot(InputSource::ComputerAudio, kComputerAudio)};
};

// start_microphone and start_computer_audio: a new handler for a new stream, made once the old
// stream is gone.
Status start_source(Supervision& ctx, SourceSlot& slot) {
  // The old stream has to go first, since replacing the handler destroys the object that stream
  // still calls.
  slot.stream.reset();
  slot.handler =
      std::make_unique<Handler>(ctx.capture, ctx.zero, slot.input, ctx.clock, slot.index);
  auto opened = open_input(ctx.devices, slot.kind, *slot.handler, *slot.failure);
  if (!opened) return err(std::move(opened).error());
  slot.stream = std::move(opened).value();
  return {};
}

struct Started {
  bool microphone = false;
  bool computer = false;
};

// Body of the devices thread. It answers exactly once, with the sources that opened or an error,
// because start_capture blocks on that reply. The context is taken by value so that its channel
// sender goes when this returns.
void supervise_capture(CaptureSupport support, StopToken stop, std::shared_ptr<NoticeSlot> notice,
                       Supervision ctx, OneshotSender<Result<Started>> reply) {
  SourceSlot& mic = ctx.sources[kMicrophone];
  SourceSlot& computer = ctx.sources[kComputerAudio];
  std::optional<std::string> start_notice = support.notice;

  if (support.microphone) {
    auto opened = start_source(ctx, mic);
    if (!opened) {
      log::warn(kTarget, "notes: microphone: {}", opened.error());
      start_notice = microphone_start_notice(opened.error());
    }
  }
  if (support.computer) {
    auto opened = start_source(ctx, computer);
    if (!opened) {
      log::warn(kTarget, "notes: computer audio: {}", opened.error());
      start_notice = fmt::format(
          "Only your microphone is being recorded: the computer's audio couldn't be opened ({}).",
          opened.error());
    }
  }
  // One open source is enough to go on; only when both are missing does the start fail.
  if (!mic.stream && !computer.stream) {
    std::move(reply).send(err("Couldn't open the microphone or the computer's audio."));
    return;
  }
  // Set before the reply, so the notice is already there when start_capture returns the session.
  set_capture_notice(*notice, start_notice);
  std::move(reply).send(Started{mic.stream != nullptr, computer.stream != nullptr});

  auto notice_lost = [&](SourceSlot& slot) {
    // Taking the report empties the slot even when it is then ignored, so a stale one can't be
    // blamed on a stream opened later.
    std::optional<std::string> text = slot.failure->take();
    // A report that comes after the stream was dropped belongs to no running stream.
    if (!text || !slot.stream) return;
    if (slot.index == kMicrophone) log::warn(kTarget, "notes: microphone lost: {}", *text);
    slot.stream.reset();
    slot.loss = std::move(text);
    // The first retry comes 1 s after the loss and later ones 5 s after each failed attempt: lost
    // at 10.0, it tries from 11.0, and if that fails at 11.2, again from 16.2.
    slot.next_attempt = ctx.clock->now() + 1.0;
  };
  auto retry = [&](SourceSlot& slot) {
    if (slot.stream || !slot.next_attempt || ctx.clock->now() < *slot.next_attempt) return;
    const char* name = slot.index == kMicrophone ? "microphone" : "computer audio";
    auto opened = start_source(ctx, slot);
    if (opened) {
      log::info(kTarget, "notes: {} back", name);
      slot.next_attempt.reset();
      slot.loss.reset();
    } else {
      log::info(kTarget, "notes: {} still unavailable: {}", name, opened.error());
      slot.next_attempt = ctx.clock->now() + 5.0;
    }
  };

  while (!stop.stop_requested()) {
    ctx.clock->sleep(0.1);
    notice_lost(mic);
    notice_lost(computer);
    retry(mic);
    // Opening the microphone may have taken a while, so the stop is checked again before another
    // device is opened.
    if (!stop.stop_requested()) retry(computer);
    std::optional<std::string> stalled =
        stall_notice(mic.loss, computer.loss, mic.stream != nullptr, computer.stream != nullptr);
    // A current loss hides the start notice, which shows again once the source is back.
    set_capture_notice(*notice, stalled ? stalled : start_notice);
  }
  // Dropping the streams and the context closes every sending end of the capture channel, so
  // the mixer drains what is queued and ends.
  mic.stream.reset();
  computer.stream.reset();
}

}  // namespace

CaptureThreads::~CaptureThreads() {
  // The devices thread sees the stop within 0.1 s; its end closes the mixer's channel.
  stop_.request_stop();
  if (devices_.joinable()) devices_.join();
  if (mixer_.joinable()) mixer_.join();
}

void CaptureClock::sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::optional<std::string> default_microphone_name(DeviceLayer& devices) {
  std::optional<Device> device = devices.default_input();
  if (!device) return std::nullopt;
  // A device without a name still counts as present; only a missing device gives no value.
  return device->name.value_or("Microphone");
}

CaptureSupport probe_capture_sources(DeviceLayer& devices) {
  CaptureSupport support;
  support.microphone = default_microphone_name(devices);
  if (std::optional<Device> output = devices.default_output()) {
    support.computer = output->name.value_or("Computer audio");
  } else {
    log::info(kTarget, "notes: no computer audio: no default output device");
  }
  if (!support.microphone && !support.computer) {
    support.supported = false;
    support.reason = "Vesko can't find a microphone or speakers on this computer.";
  } else {
    support.supported = true;
  }
  return support;
}

std::string microphone_start_notice(const std::string& error) {
  // An error that ends in a full stop is taken as a sentence of its own and appended; others go in
  // brackets, as in "it couldn't be opened (device busy)."
  if (!error.empty() && error.back() == '.') {
    return fmt::format("Your microphone isn't being recorded. {}", error);
  }
  return fmt::format("Your microphone isn't being recorded: it couldn't be opened ({}).", error);
}

// The running flags matter because the other source may never have opened: a lost microphone with
// no computer audio running means nothing is recorded, though only one loss is known.
std::optional<std::string> stall_notice(const std::optional<std::string>& microphone_loss,
                                        const std::optional<std::string>& computer_loss,
                                        bool microphone_running, bool computer_running) {
  constexpr const char* kNothing = "{}. Trying again; nothing is being recorded until then.";
  constexpr const char* kStill = "{}. Trying to get it back; {} still being recorded.";
  if (microphone_loss && computer_loss) {
    return fmt::format(kNothing,
                       fmt::format("Your microphone ({}) and the computer's audio ({}) stopped",
                                   *microphone_loss, *computer_loss));
  }
  if (microphone_loss) {
    const std::string what = fmt::format("Your microphone stopped ({})", *microphone_loss);
    if (computer_running) return fmt::format(kStill, what, "the computer's audio is");
    return fmt::format(kNothing, what);
  }
  if (computer_loss) {
    const std::string what = fmt::format("The computer's audio stopped ({})", *computer_loss);
    if (microphone_running) return fmt::format(kStill, what, "your microphone is");
    return fmt::format(kNothing, what);
  }
  return std::nullopt;
}

std::optional<std::string> capture_notice(const CaptureSession& session) {
  return session.notice->get();
}

void set_capture_notice(NoticeSlot& slot, std::optional<std::string> text) {
  slot.set(std::move(text));
}

// The caller blocks here until the devices have been tried. On every error after the devices
// thread has started, letting go of the threads stops and joins it. options.devices must not be
// null and has to outlive the session, as the devices thread keeps a reference to it.
Result<CaptureSession> start_capture(const CaptureSupport& support, CaptureOptions options) {
  StopSource stop;
  // The devices thread's own stop: the session's stop ends it, and so does letting the threads
  // go.
  StopSource devices_stop(stop.token());
  auto notice = std::make_shared<NoticeSlot>();
  auto [capture_tx, capture_rx] = make_channel<MixerMessage>();
  auto [reply_tx, reply_rx] = make_oneshot<Result<Started>>();
  std::unique_ptr<CaptureThreads> threads;
  try {
    // The context and the reply sender sit behind shared pointers because a lambda's captures are
    // const in its body, while these two must be moved out. The body can therefore run only once.
    auto body = [support, stop = devices_stop.token(), notice,
                 ctx = std::make_shared<Supervision>(
                     Supervision{*options.devices, options.clock, std::move(capture_tx)}),
                 reply = std::make_shared<OneshotSender<Result<Started>>>(std::move(reply_tx))] {
      supervise_capture(support, stop, notice, std::move(*ctx), std::move(*reply));
    };
    threads = std::make_unique<CaptureThreads>(std::move(devices_stop),
                                               spawn_thread("notes-devices", std::move(body)));
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
  std::optional<Result<Started>> answer = reply_rx.recv();
  // No answer at all means the thread let go of its sender without replying, unlike an error it
  // sent itself.
  if (!answer) return err("The recording thread stopped.");
  if (!*answer) return err(std::move(*answer).error());
  const Started started = answer->value();

  // The mixer starts only now because its state needs to know which sources opened; blocks
  // captured in the meantime wait in the channel.
  auto [blocks_tx, blocks_rx] = make_channel<MixedBlock>();
  MixerState state;
  state.mic_active = started.microphone;
  state.computer_active = started.computer;
  threads->set_mixer(
      spawn_mixer_thread(std::move(capture_rx), std::move(state), std::move(blocks_tx)));
  return CaptureSession{std::move(stop),      notice,
                        started.microphone,   started.computer,
                        std::move(blocks_rx), std::move(threads)};
}

}  // namespace vesko::audio

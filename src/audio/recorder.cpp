/*
 * Records one dictation at a time on a dedicated thread and hands back a finished clip. Callers
 * put a start or stop request on a channel and block on a one-shot reply; the loop serves the
 * requests in order and keeps the current Recorder in a local variable, so it needs no lock. Audio
 * takes another path: the input stream delivers blocks to RecorderSink, which appends them to the
 * clip under a mutex and then passes the samples to the listener. Stopping closes the stream,
 * takes the clip out of the sink and finishes it.
 */
#include "audio/recorder.h"

#include <utility>

#include "base/panic.h"
#include "base/runtime.h"

namespace vesko::audio {

namespace {
// Room made when the recording starts: a usual dictation never grows its clip under the callback.
constexpr double kReservedSeconds = 30.0;
}  // namespace

// The counters don't depend on finish() succeeding: when no WAV can be made, the caller still gets
// the length and peak next to the error.
Recording finish_recording(WavClipWriter writer) {
  Recording out;
  out.frames = writer.frames();
  out.sample_rate = writer.source_rate();
  out.peak = writer.peak();
  auto wav = writer.finish();
  if (wav) {
    out.wav = std::move(wav).value();
  } else {
    out.wav_error = std::move(wav).error();
  }
  return out;
}

void RecorderSink::configured(const StreamConfig& config) {
  std::lock_guard lock(mu_);
  clip_.emplace(config.rate, kReservedSeconds);
}

void RecorderSink::chunk(InputChunk chunk) {
  {
    std::lock_guard lock(mu_);
    // The clip has to read the samples before the send below moves them away. Without a clip, the
    // chunk only goes to the listener.
    if (clip_) clip_->append(chunk.samples);
  }
  // A listener that went away costs nothing: the send just reports it.
  if (listener_) listener_->send(std::move(chunk.samples));
}

std::optional<WavClipWriter> RecorderSink::take_clip() {
  std::lock_guard lock(mu_);
  // A moved-from optional still counts as engaged, so the exchange is what makes a second take
  // return none and later chunks skip the clip.
  return std::exchange(clip_, std::nullopt);
}

Result<Recorder> start_recorder(DeviceLayer& devices, std::optional<BlockSender> listener) {
  // The sink and the failure slot live on the heap because the open input refers to them: the
  // Recorder is moved to the caller, and their addresses must not change.
  Recorder recorder{std::make_unique<RecorderSink>(std::move(listener)),
                    std::make_unique<FailureSlot>(), nullptr, 0};
  auto opened = open_input(devices, InputSource::Microphone, *recorder.sink, *recorder.failure);
  if (!opened) return err(std::move(opened).error());
  recorder.input = std::move(opened).value();
  recorder.sample_rate = recorder.input->rate();
  return recorder;
}

Recording stop_recorder(Recorder recorder) {
  // The stream goes first, so no chunk comes while the clip is taken; the sink then, with the
  // listener's sender, so the captions see the end of the audio at once.
  recorder.input.reset();
  std::optional<WavClipWriter> clip = recorder.sink->take_clip();
  recorder.sink.reset();
  // If the rate never reached the sink there is no clip; an empty writer then takes the same path
  // and, at a valid rate, gives a WAV of the header alone.
  Recording out =
      finish_recording(clip ? std::move(*clip) : WavClipWriter(recorder.sample_rate, 0));
  out.failure = recorder.failure->take();
  out.sample_rate = recorder.sample_rate;
  return out;
}

void recorder_thread_loop(DeviceLayer& devices, Receiver<AudioRequest> requests) {
  std::optional<Recorder> current;
  while (std::optional<AudioRequest> request = requests.recv()) {
    if (auto* start = std::get_if<StartRequest>(&*request)) {
      current.reset();  // a dictation started over replaces the one recording
      auto started = start_recorder(devices, std::move(start->listener));
      if (started) {
        // Copied out first, because the next line moves the Recorder away.
        const std::uint32_t rate = started->sample_rate;
        current.emplace(std::move(started).value());
        std::move(start->reply).send(rate);
      } else {
        std::move(start->reply).send(err(std::move(started).error()));
      }
    } else if (auto* stop = std::get_if<StopRequest>(&*request)) {
      std::optional<Recording> recording;
      if (current) {
        recording = stop_recorder(std::move(*current));
        // Moving the Recorder out leaves the optional engaged; without the reset, the next stop
        // would run stop_recorder on null pointers.
        current.reset();
      }
      std::move(stop->reply).send(std::move(recording));
    }
  }
}

AudioThread::AudioThread(Sender<AudioRequest> requests)
    : owner_(std::make_shared<const Owner>(std::move(requests), std::thread{})) {}

AudioThread::AudioThread(Sender<AudioRequest> requests, std::thread thread)
    : owner_(std::make_shared<const Owner>(std::move(requests), std::move(thread))) {}

AudioThread::Owner::~Owner() {
  // The thread's loop ends once this last sender is gone.
  { Sender<AudioRequest> last = std::move(requests); }
  // A handle made without a thread holds a default std::thread, which isn't joinable.
  if (thread.joinable()) thread.join();
}

AudioThread spawn_audio_thread(DeviceLayer& devices) {
  auto [tx, rx] = make_channel<AudioRequest>();
  std::thread thread;
  try {
    auto requests = std::make_shared<Receiver<AudioRequest>>(std::move(rx));
    thread = spawn_thread("vesko-audio", [&devices, requests] {
      recorder_thread_loop(devices, std::move(*requests));
    });
  } catch (const std::exception&) {
    fatal("spawn audio thread");
  }
  return AudioThread{std::move(tx), std::move(thread)};
}

Result<std::uint32_t> audio_thread_call_with(const AudioThread& thread,
                                             std::optional<BlockSender> listener) {
  auto [reply, answer] = make_oneshot<Result<std::uint32_t>>();
  Sender<AudioRequest> requests = thread.requests();
  if (!requests.send(StartRequest{std::move(listener), std::move(reply)})) {
    return err("audio thread gone");
  }
  std::optional<Result<std::uint32_t>> result = answer.recv();
  if (!result) return err("audio thread gone");
  return std::move(*result);
}

std::optional<Recording> audio_thread_call(const AudioThread& thread) {
  auto [reply, answer] = make_oneshot<std::optional<Recording>>();
  Sender<AudioRequest> requests = thread.requests();
  if (!requests.send(StopRequest{std::move(reply)})) return std::nullopt;
  // The outer optional is empty when the reply was dropped unanswered, the inner one when nothing
  // was recording; the caller gets nullopt for both.
  std::optional<std::optional<Recording>> result = answer.recv();
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace vesko::audio

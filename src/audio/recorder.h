// The dictation recorder: the thread "vesko-audio" owns the microphone stream of a dictation.
// Everybody else asks it through a channel to start (open the default microphone and record,
// forwarding every block at the device's rate to an optional listener) and to stop (close the
// stream and hand the clip over). Each block is converted to the clip's 16 kHz 16-bit WAV form
// as it arrives (wav_clip.h), so the end of a dictation finds its upload ready.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/devices.h"
#include "audio/input.h"
#include "audio/wav_clip.h"
#include "base/channel.h"
#include "base/result.h"

namespace vesko::audio {

// Blocks of mono samples at the device rate, as they arrive.
using BlockSender = Sender<std::vector<float>>;

struct Recording {
  // The clip as a whole WAV file (16 kHz, one channel, 16-bit); empty when it couldn't be made,
  // and then `wav_error` says why.
  std::vector<std::uint8_t> wav;
  std::optional<std::string> wav_error;
  std::uint64_t frames = 0;  // recorded at sample_rate
  std::uint32_t sample_rate = 0;
  float peak = 0.0f;                   // the largest absolute sample, each in [-1, 1]
  std::optional<std::string> failure;  // what ended the stream early, if anything did

  double seconds() const {
    return sample_rate == 0 ? 0.0 : static_cast<double>(frames) / sample_rate;
  }
};

// The recording of a clip that is complete once `writer` has taken its last block.
Recording finish_recording(WavClipWriter writer);

struct StartRequest {
  std::optional<BlockSender> listener;
  OneshotSender<Result<std::uint32_t>> reply;  // the device rate, or a sentence
};
struct StopRequest {
  OneshotSender<std::optional<Recording>> reply;
};
using AudioRequest = std::variant<StartRequest, StopRequest>;

// The handle kept in Core: copies share the one thread, which the last copy to go closes the
// requests of and joins. It serves a recording in progress to its end first.
class AudioThread {
 public:
  // A handle on whatever serves `requests`, with no thread of its own to join.
  explicit AudioThread(Sender<AudioRequest> requests);
  AudioThread(Sender<AudioRequest> requests, std::thread thread);

  const Sender<AudioRequest>& requests() const { return owner_->requests; }

 private:
  struct Owner {
    Owner(Sender<AudioRequest> r, std::thread t) : requests(std::move(r)), thread(std::move(t)) {}
    ~Owner();
    Sender<AudioRequest> requests;
    std::thread thread;
  };
  std::shared_ptr<const Owner> owner_;
};

// The recorder's sink: appends each chunk to the clip and forwards its samples to the listener,
// if its receiver is still there. The clip's lock is held for the append and the take only.
class RecorderSink final : public ChunkSink {
 public:
  explicit RecorderSink(std::optional<BlockSender> listener) : listener_(std::move(listener)) {}
  // Makes the clip at the device's rate, with room for a usual dictation.
  void configured(const StreamConfig& config) override;
  void chunk(InputChunk chunk) override;
  // The clip so far; none once taken, or before the rate was known.
  std::optional<WavClipWriter> take_clip();

 private:
  std::mutex mu_;
  std::optional<WavClipWriter> clip_;
  std::optional<BlockSender> listener_;
};

// One recording in progress. The input goes before the sink and the failure slot it reaches.
struct Recorder {
  std::unique_ptr<RecorderSink> sink;
  std::unique_ptr<FailureSlot> failure;
  std::unique_ptr<OpenedInput> input;
  std::uint32_t sample_rate = 0;
};

// Starts "vesko-audio" on `devices`; a thread that can't be started stops the
// program.
AudioThread spawn_audio_thread(DeviceLayer& devices = pulse_devices());

// Asks the thread to start recording and waits for its answer: the device rate or a sentence
// ("audio thread gone" when the thread is unreachable). Blocks: call on a blocking worker.
Result<std::uint32_t> audio_thread_call_with(const AudioThread& thread,
                                             std::optional<BlockSender> listener);

// Asks the thread to stop and waits for the recording; none when nothing was recording or the
// thread is unreachable. Blocks: call on a blocking worker.
std::optional<Recording> audio_thread_call(const AudioThread& thread);

// The thread's body, serving requests in order until every handle is gone.
void recorder_thread_loop(DeviceLayer& devices, Receiver<AudioRequest> requests);

// On the recorder thread only.
Result<Recorder> start_recorder(DeviceLayer& devices, std::optional<BlockSender> listener);
Recording stop_recorder(Recorder recorder);

}  // namespace vesko::audio

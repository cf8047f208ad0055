// The building blocks of every record stream: the dictation microphone, and the microphone and
// computer's audio of a note session. A device buffer becomes an InputChunk (mono float with
// its capture instant) and goes to the owner's ChunkSink; a stream error is logged and, when it
// ends the stream, kept in the owner's failure slot for it to find.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/devices.h"
#include "base/result.h"

namespace vesko::audio {

struct InputChunk {
  std::vector<float> samples;  // mono, one per frame, at the device rate
  double captured_at = 0.0;    // monotonic seconds of the first frame; NaN when unknown
};

// The description of the last error that ended a stream. Shared by the stream's error callback
// and its owner; its lock is never held together with another.
class FailureSlot {
 public:
  void set(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

inline constexpr const char* kMicrophoneLabel = "microphone";
inline constexpr const char* kComputerAudioLabel = "computer audio";

// The error callback of every record stream: logs "{label} stream error: {description}" and
// keeps the description when the device is gone or the stream must be rebuilt.
void on_stream_error(const std::string& label, FailureSlot& failure, const StreamError& error);

// The system refusing the microphone becomes a sentence that says how to allow it; any other
// text is returned as it is.
std::string explain_mic_error(const std::string& text);

// Which device a record stream opens, with the texts of its failures.
enum class InputSource { Microphone, ComputerAudio };

// What an open input delivers to, on the device layer's thread. It outlives the input.
class ChunkSink {
 public:
  // The device's configuration, once it is known and before the stream is built: the first
  // chunk may come before open_input returns.
  virtual void configured(const StreamConfig& config) = 0;
  virtual void chunk(InputChunk chunk) = 0;

 protected:
  ~ChunkSink() = default;
};

// A started record stream: the device's frames become mono InputChunks for its ChunkSink, and
// its errors go to on_stream_error with its failure slot. It stays where it was made (the
// stream holds it); letting it go stops the stream.
class OpenedInput final : public RecordSink {
 public:
  OpenedInput(ChunkSink& sink, FailureSlot& failure, std::string label, const StreamConfig& config);
  OpenedInput(const OpenedInput&) = delete;
  OpenedInput& operator=(const OpenedInput&) = delete;
  ~OpenedInput() { stream_.reset(); }

  std::uint32_t rate() const { return rate_; }

  void data(std::span<const std::byte> frames, double captured_at) override;
  void error(const StreamError& error) override;

 private:
  friend Result<std::unique_ptr<OpenedInput>> open_input(DeviceLayer&, InputSource, ChunkSink&,
                                                         FailureSlot&);
  ChunkSink& sink_;
  FailureSlot& failure_;
  std::string label_;
  SampleFormat format_;
  unsigned channels_;
  float divisor_;
  std::uint32_t rate_;
  std::unique_ptr<Stream> stream_;  // set once built; it goes first
};

// Opens and starts a record stream on the default microphone or, for the computer's audio, on
// the default output device, delivering to `sink`. Errors are the sentences of the recorder and
// the capture sources.
Result<std::unique_ptr<OpenedInput>> open_input(DeviceLayer& devices, InputSource source,
                                                ChunkSink& sink, FailureSlot& failure);

}  // namespace vesko::audio

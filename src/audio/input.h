// The building blocks of every record stream: the dictation microphone, and the microphone and
// computer's audio of a note session. A device buffer becomes an InputChunk (mono float with
// its capture instant) and goes to the stream's sink; a stream error is logged and, when it
// ends the stream, kept in the stream's failure slot for its owner to find.
#pragma once

#include <cstdint>
#include <functional>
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

struct OpenedInput {
  std::unique_ptr<Stream> stream;
  std::uint32_t rate = 0;
};

// Which device a record stream opens, with the texts of its failures.
enum class InputSource { Microphone, ComputerAudio };

// Opens and starts a record stream on the default microphone or, for the computer's audio, on
// the default output device; every delivered buffer goes to `sink` as an InputChunk on the
// device layer's thread. `prepare` runs once the configuration is known, before the stream is
// built. Errors are the sentences of the recorder and the capture sources.
Result<OpenedInput> open_input(DeviceLayer& devices, InputSource source,
                               std::function<void(InputChunk)> sink,
                               std::shared_ptr<FailureSlot> failure,
                               const std::function<void(const StreamConfig&)>& prepare = {});

}  // namespace vesko::audio

// The live-captions stream of one dictation: the microphone's audio goes to the service over a
// WebSocket while it is recorded, partial results go to the captions window, and a final
// transcript, when the service sends one, becomes the dictation's text. A failure here only ends
// the captions; it never touches the dictation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "base/runtime.h"
#include "records/requests.h"

namespace vesko::service {

struct LiveOptions {
  std::string server_url;
  std::string token;  // empty when there is none
  TranscribeOptions options;
};

// The streaming converter to 16,000 Hz; the audio subsystem provides it.
class LiveResampler {
 public:
  virtual ~LiveResampler() = default;
  virtual Result<std::vector<float>> feed(std::span<const float> samples) = 0;
  virtual Result<std::vector<float>> flush() = 0;
};

// What a stream reaches outside the service: the audio subsystem's converter and the captions
// window. The dictation makes one for each stream it starts (the program's shows that
// dictation's captions), and the stream holds it until its task has ended. Its calls come from
// the stream's strand, one at a time.
class LiveTarget {
 public:
  virtual ~LiveTarget() = default;
  // The converter from the microphone's rate to 16,000 Hz.
  virtual Result<std::unique_ptr<LiveResampler>> new_resampler(std::uint32_t rate) = 0;
  // overlay_captions: the committed and the tentative text of a partial result.
  virtual void show_captions(const std::string& committed, const std::string& tentative) = 0;
  // The stream couldn't be opened (refused, timed out, turned away at the handshake), with the
  // failure's text; called once, at once, while the recording goes on.
  virtual void unavailable(const std::string& why) = 0;
};

struct LiveTimeouts {
  std::chrono::milliseconds connect{5'000};  // TCP, TLS and the handshake together
  // After the recording ends, for the last audio frame and the stop frame each, and then from
  // the stop frame to "final". A service that stops reading would otherwise hold the dictation
  // until its socket buffers (seconds of audio) drained; the dictation uploads the clip instead.
  std::chrono::milliseconds final_wait{5'000};
  // Each frame sent, the start and stop messages included. A frame holds 100 ms of audio, so a
  // send this slow means the service stopped reading; the stream then fails as "send timed out".
  std::chrono::milliseconds send{10'000};
};

// The stream address: the first "https://" made "wss://", then the first "http://" made
// "ws://", then "/v1/stream".
std::string stream_url(std::string_view server_url);

// One audio frame: each sample limited to [-1, 1], scaled by 32768, limited to the 16-bit range
// and truncated toward zero, little-endian. A sample that is not a number is sent as silence.
std::string pcm16_frame(std::span<const float> samples);

// The task body. Its value is the final transcript; its error the failure text, which is also
// logged as "live captions unavailable: {}".
Task<Result<std::string>> live_captions_task(LiveOptions options,
                                             std::shared_ptr<LiveTarget> target,
                                             OneshotReceiver<std::uint32_t> rate,
                                             Receiver<std::vector<float>> blocks,
                                             LiveTimeouts timeouts = {});

// A running stream, as start_live_captions hands it to the dictation.
class LiveStream {
 public:
  // Drops the connection and the receivers.
  virtual void abort() = 0;
  // Waits for the stream's outcome; a stream aborted before it ended gives an error.
  virtual Task<Result<std::string>> outcome() = 0;
  virtual ~LiveStream() = default;
};

std::shared_ptr<LiveStream> start_live_captions(LiveOptions options,
                                                std::shared_ptr<LiveTarget> target,
                                                OneshotReceiver<std::uint32_t> rate,
                                                Receiver<std::vector<float>> blocks,
                                                LiveTimeouts timeouts = {});

}  // namespace vesko::service

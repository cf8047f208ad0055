// The sound devices as the rest of the audio code sees them: the default input and output
// device, their stream configurations, and record and playback streams with callbacks.
//
// The PulseAudio implementation is pulse_devices(); tests hand in their own DeviceLayer.
// Streams are pinned to the device they were opened on: when it goes away the stream reports
// DeviceGone and delivers nothing more, and when the default device changes under a running
// stream it reports Invalidated. Either way the owner drops the stream and opens a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/samples.h"
#include "base/result.h"

namespace vesko::audio {

struct Device {
  std::string id;                   // the server's name of the device, to open it by
  std::optional<std::string> name;  // what a person calls it; absent when unreadable
};

struct StreamConfig {
  std::uint32_t rate = 0;
  unsigned channels = 0;
  SampleFormat format = SampleFormat::Other;
  std::string format_name;  // the device layer's short name, for messages
};

enum class StreamErrorKind {
  DeviceGone,   // the device is no longer available
  Invalidated,  // the stream no longer fits (the default device changed): rebuild it
  Other,        // overruns and the like: the stream goes on
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string description;
};

struct InputCallbacks {
  // A buffer of interleaved frames in the stream's format and the capture instant of its first
  // frame, in seconds on the monotonic clock (the clock of monotonic_seconds()).
  std::function<void(std::span<const std::byte>, double captured_at)> data;
  std::function<void(const StreamError&)> error;
};

struct OutputCallbacks {
  // Fills the whole buffer with interleaved frames in the stream's format.
  std::function<void(std::span<std::byte>)> fill;
  std::function<void(const StreamError&)> error;
};

// A running or built stream. Destroying it stops it; no callback runs once the destructor has
// returned.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status start() = 0;
  // Playback: waits, at most `limit_seconds`, until what was written has been played.
  virtual void finish(double limit_seconds) { (void)limit_seconds; }
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  virtual std::optional<Device> default_input() = 0;
  virtual std::optional<Device> default_output() = 0;
  virtual Result<StreamConfig> input_config(const Device& device) = 0;
  virtual Result<StreamConfig> output_config(const Device& device) = 0;
  // A record stream on `device`; with `loopback` the device is an output and what it plays is
  // recorded.
  virtual Result<std::unique_ptr<Stream>> build_input(const Device& device, bool loopback,
                                                      const StreamConfig& config,
                                                      InputCallbacks callbacks) = 0;
  virtual Result<std::unique_ptr<Stream>> build_output(const Device& device,
                                                       const StreamConfig& config,
                                                       OutputCallbacks callbacks) = 0;
};

// The process's PulseAudio devices (one shared connection, made on first use).
DeviceLayer& pulse_devices();

// Seconds on the monotonic clock, the clock of every capture instant.
double monotonic_seconds();

}  // namespace vesko::audio

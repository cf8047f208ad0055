// The sound devices as the rest of the audio code sees them: the default input and output
// device, their stream configurations, and record and playback streams, each made with what it
// delivers to.
//
// The PulseAudio implementation is pulse_devices(); tests hand in their own DeviceLayer.
// Streams are pinned to the device they were opened on: when it goes away the stream reports
// DeviceGone and delivers nothing more, and when the default device changes under a running
// stream it reports Invalidated. Either way the owner drops the stream and opens a new one.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What a record stream delivers to. Its calls come from the device layer's thread, one at a
// time, and none comes once the stream's destructor has returned: the sink outlives its stream.
class RecordSink {
 public:
  // A buffer of interleaved frames in the stream's format and the capture instant of its first
  // frame, in seconds on the monotonic clock (the clock of monotonic_seconds()).
  virtual void data(std::span<const std::byte> frames, double captured_at) = 0;
  virtual void error(const StreamError& error) = 0;

 protected:
  ~RecordSink() = default;
};

// What a playback stream plays from; the same rules as a RecordSink.
class PlaybackSource {
 public:
  // Fills the whole buffer with interleaved frames in the stream's format.
  virtual void fill(std::span<std::byte> out) = 0;
  virtual void error(const StreamError& error) = 0;

 protected:
  ~PlaybackSource() = default;
};

// A running or built stream. Destroying it stops it; nothing reaches its sink or source once
// the destructor has returned.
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
  // A record stream on `device` that delivers to `sink`; with `loopback` the device is an
  // output and what it plays is recorded.
  virtual Result<std::unique_ptr<Stream>> build_input(const Device& device, bool loopback,
                                                      const StreamConfig& config,
                                                      RecordSink& sink) = 0;
  virtual Result<std::unique_ptr<Stream>> build_output(const Device& device,
                                                       const StreamConfig& config,
                                                       PlaybackSource& source) = 0;
};

// The process's PulseAudio devices (one shared connection, made on first use).
DeviceLayer& pulse_devices();

// Seconds on the monotonic clock, the clock of every capture instant.
double monotonic_seconds();

}  // namespace vesko::audio

// The PulseAudio side of devices.h. The microphone is a record stream on the default source,
// the computer's audio a record stream on the default sink's monitor source, and the tones a
// playback stream on the default sink. Every stream is pinned to its device (no moving by the
// server), so a lost device ends the stream instead of silently recording something else.
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "audio/devices.h"
#include "audio/pulse_loop.h"
#include "base/log.h"

namespace vesko::audio {

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

using pulse::Loop;

// About 20 ms of audio per record fragment.
constexpr std::uint32_t kFragmentsPerSecond = 50;

pa_sample_format_t to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::S16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::S32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return PA_SAMPLE_INVALID;
  }
}

// The device's rate and channels, always in 32-bit float: the server converts whatever the
// device holds (24-bit, 8-bit, A-law...), so every device can be recorded and played to.
StreamConfig config_of(const pa_sample_spec& spec) {
  StreamConfig c;
  c.rate = spec.rate;
  c.channels = spec.channels;
  c.format = SampleFormat::F32;
  const char* name = pa_sample_format_to_string(PA_SAMPLE_FLOAT32NE);
  c.format_name = name ? name : "invalid";
  return c;
}

// What a device query found, filled on the loop thread.
struct DeviceFacts {
  bool found = false;
  std::string name;
  std::string description;
  std::string monitor;  // sinks: their monitor source
  bool is_monitor = false;
  pa_sample_spec spec{};
  Loop* loop = nullptr;
};

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* facts = static_cast<DeviceFacts*>(user);
  if (eol == 0 && info) {
    facts->found = true;
    facts->name = info->name ? info->name : "";
    facts->description = info->description ? info->description : "";
    facts->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    facts->spec = info->sample_spec;
  }
  facts->loop->signal();
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* facts = static_cast<DeviceFacts*>(user);
  if (eol == 0 && info) {
    facts->found = true;
    facts->name = info->name ? info->name : "";
    facts->description = info->description ? info->description : "";
    facts->monitor = info->monitor_source_name ? info->monitor_source_name : "";
    facts->spec = info->sample_spec;
  }
  facts->loop->signal();
}

struct Defaults {
  std::string source;
  std::string sink;
  Loop* loop = nullptr;
};

void on_defaults(pa_context*, const pa_server_info* info, void* user) {
  auto* d = static_cast<Defaults*>(user);
  if (info) {
    d->source = info->default_source_name ? info->default_source_name : "";
    d->sink = info->default_sink_name ? info->default_sink_name : "";
  }
  d->loop->signal();
}

// Call with the lock held.
std::optional<Defaults> query_defaults(Loop& loop) {
  Defaults d;
  d.loop = &loop;
  if (!loop.wait(pa_context_get_server_info(loop.context(), &on_defaults, &d))) return std::nullopt;
  return d;
}

// Call with the lock held.
DeviceFacts query_source(Loop& loop, const std::string& name) {
  DeviceFacts facts;
  facts.loop = &loop;
  loop.wait(
      pa_context_get_source_info_by_name(loop.context(), name.c_str(), &on_source_info, &facts));
  return facts;
}

DeviceFacts query_sink(Loop& loop, const std::string& name) {
  DeviceFacts facts;
  facts.loop = &loop;
  loop.wait(pa_context_get_sink_info_by_name(loop.context(), name.c_str(), &on_sink_info, &facts));
  return facts;
}

Device device_of(const DeviceFacts& facts) {
  Device d;
  d.id = facts.name;
  if (!facts.description.empty()) d.name = facts.description;
  return d;
}

std::string failure_text(Loop& loop) {
  const int code = pa_context_errno(loop.context());
  if (code == PA_ERR_KILLED) return "the device was removed";
  if (code == PA_ERR_CONNECTIONTERMINATED ||
      !PA_CONTEXT_IS_GOOD(pa_context_get_state(loop.context())))
    return "the sound server stopped";
  return pa_strerror(code);
}

// One stream of either direction. Its sink or source is called on the loop thread with the lock
// held; the destructor clears the stream's callbacks under the lock before it lets go of the
// stream, so nothing reaches them after it.
class PulseStream final : public Stream, private Loop::DefaultsWatcher {
 public:
  PulseStream(Loop& loop, pa_stream* s, std::uint32_t bytes_per_second)
      : loop_(loop), stream_(s), bytes_per_second_(bytes_per_second) {}

  ~PulseStream() override {
    Loop::Guard guard(loop_);
    if (watcher_) loop_.remove_defaults_watcher(watcher_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Call without the lock held.
  Status start() override {
    Loop::Guard guard(loop_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return err(failure_text(loop_));
    auto done = [](pa_stream*, int, void* user) { static_cast<Loop*>(user)->signal(); };
    if (!loop_.wait(pa_stream_cork(stream_, 0, done, &loop_))) return err(loop_.last_error());
    started_ = true;
    return {};
  }

  // Connects and waits until the stream is ready or failed. Call with the lock held.
  Status await_ready() {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return err(failure_text(loop_));
      loop_.wait_signal();
    }
  }

  pa_stream* raw() const { return stream_; }

  // A new default device leaves a record stream on the old one: tell the owner to rebuild.
  // Call with the lock held, once the stream is ready.
  void watch_defaults(std::string device_id, bool loopback) {
    watched_id_ = std::move(device_id);
    loopback_ = loopback;
    watcher_ = loop_.add_defaults_watcher(*this);
  }

  // The server mixes a playback stream into its sink only when the sink next renders, which
  // can be hundreds of milliseconds away; dropping the stream before that loses what it holds.
  // Call without the lock held.
  void finish(double limit_seconds) override {
    pa_operation* op = nullptr;
    {
      Loop::Guard guard(loop_);
      if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
      op = pa_stream_drain(stream_, nullptr, nullptr);
    }
    if (!op) return;
    const double until = monotonic_seconds() + limit_seconds;
    for (;;) {
      {
        Loop::Guard guard(loop_);
        if (pa_operation_get_state(op) != PA_OPERATION_RUNNING || monotonic_seconds() >= until) {
          if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
          pa_operation_unref(op);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // One of the two is set, by the build; either outlives the stream.
  RecordSink* sink = nullptr;
  PlaybackSource* source = nullptr;
  int watcher_ = 0;
  bool started_ = false;
  bool ready_seen_ = false;
  bool reported_ = false;

  void report(StreamErrorKind kind, std::string description) {
    // A lost device is reported once; the owner drops the stream afterwards.
    if (kind != StreamErrorKind::Other) {
      if (reported_) return;
      reported_ = true;
    }
    StreamError e{kind, std::move(description)};
    if (sink) sink->error(e);
    if (source) source->error(e);
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) self->ready_seen_ = true;
    if (state == PA_STREAM_FAILED && self->ready_seen_) {
      self->report(StreamErrorKind::DeviceGone, failure_text(self->loop_));
    }
    self->loop_.signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    // The oldest unread frame was captured as long ago as the unread data lasts. The server's
    // own latency figure is left out: for a monitor source it follows the sink's buffering and
    // jumps by hundreds of milliseconds when a player starts, which would tear the timeline.
    const std::size_t readable = pa_stream_readable_size(s);
    double first = monotonic_seconds();
    if (readable != static_cast<std::size_t>(-1)) {
      first -= static_cast<double>(readable) / self->bytes_per_second_;
    }
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      if (data && self->sink) {
        self->sink->data(std::span(static_cast<const std::byte*>(data), bytes), first);
      }
      first += static_cast<double>(bytes) / self->bytes_per_second_;
      pa_stream_drop(s);
    }
  }

  static void on_write(pa_stream* s, std::size_t wanted, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    while (wanted > 0) {
      void* data = nullptr;
      std::size_t bytes = wanted;
      if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data || bytes == 0) return;
      if (self->source) self->source->fill(std::span(static_cast<std::byte*>(data), bytes));
      if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      wanted -= std::min(wanted, bytes);
    }
  }

  void defaults_changed(const std::string& new_source, const std::string& new_sink) override {
    if (loopback_ && new_sink != watched_id_) {
      report(StreamErrorKind::Invalidated, "the default output device changed");
    } else if (!loopback_ && new_source != watched_id_) {
      report(StreamErrorKind::Invalidated, "the default microphone changed");
    }
  }

  static void on_overflow(pa_stream*, void* user) {
    static_cast<PulseStream*>(user)->report(StreamErrorKind::Other, "buffer overrun");
  }
  static void on_underflow(pa_stream*, void* user) {
    static_cast<PulseStream*>(user)->report(StreamErrorKind::Other, "buffer underrun");
  }

 private:
  Loop& loop_;
  pa_stream* stream_;
  double bytes_per_second_;
  std::string watched_id_;
  bool loopback_ = false;
};

class PulseDevices final : public DeviceLayer {
 public:
  std::optional<Device> default_input() override {
    Loop& loop = Loop::get();
    if (!loop.connect()) return std::nullopt;
    Loop::Guard guard(loop);
    auto defaults = query_defaults(loop);
    if (!defaults || defaults->source.empty()) return std::nullopt;
    DeviceFacts facts = query_source(loop, defaults->source);
    // Without a microphone the server falls back to some output's monitor: that is the
    // computer's audio, not a microphone.
    if (!facts.found || facts.is_monitor) return std::nullopt;
    return device_of(facts);
  }

  std::optional<Device> default_output() override {
    Loop& loop = Loop::get();
    if (!loop.connect()) return std::nullopt;
    Loop::Guard guard(loop);
    auto defaults = query_defaults(loop);
    if (!defaults || defaults->sink.empty()) return std::nullopt;
    DeviceFacts facts = query_sink(loop, defaults->sink);
    if (!facts.found) return std::nullopt;
    return device_of(facts);
  }

  Result<StreamConfig> input_config(const Device& device) override {
    Loop& loop = Loop::get();
    if (auto c = loop.connect(); !c) return err(c.error());
    Loop::Guard guard(loop);
    DeviceFacts facts = query_source(loop, device.id);
    if (!facts.found) return err(fmt::format("the device {} is gone", device.id));
    return config_of(facts.spec);
  }

  Result<StreamConfig> output_config(const Device& device) override {
    Loop& loop = Loop::get();
    if (auto c = loop.connect(); !c) return err(c.error());
    Loop::Guard guard(loop);
    DeviceFacts facts = query_sink(loop, device.id);
    if (!facts.found) return err(fmt::format("the device {} is gone", device.id));
    return config_of(facts.spec);
  }

  Result<std::unique_ptr<Stream>> build_input(const Device& device, bool loopback,
                                              const StreamConfig& config,
                                              RecordSink& sink) override {
    Loop& loop = Loop::get();
    if (auto c = loop.connect(); !c) return err(c.error());
    Loop::Guard guard(loop);
    std::string source = device.id;
    if (loopback) {
      DeviceFacts sink = query_sink(loop, device.id);
      if (!sink.found || sink.monitor.empty()) {
        return err(fmt::format("the device {} is gone", device.id));
      }
      source = sink.monitor;
    }
    auto made = make_stream(loop, loopback ? "Computer audio" : "Microphone", config);
    if (!made) return err(std::move(made).error());
    std::unique_ptr<PulseStream> stream = std::move(made).value();
    stream->sink = &sink;
    pa_stream* s = stream->raw();
    pa_stream_set_read_callback(s, &PulseStream::on_read, stream.get());
    pa_stream_set_overflow_callback(s, &PulseStream::on_overflow, stream.get());

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    const pa_sample_spec spec = spec_of(config);
    attr.fragsize = static_cast<std::uint32_t>(pa_bytes_per_second(&spec) / kFragmentsPerSecond);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) {
      return err(loop.last_error());
    }
    if (auto ready = stream->await_ready(); !ready) return err(ready.error());

    stream->watch_defaults(device.id, loopback);
    return std::unique_ptr<Stream>(std::move(stream));
  }

  Result<std::unique_ptr<Stream>> build_output(const Device& device, const StreamConfig& config,
                                               PlaybackSource& source) override {
    Loop& loop = Loop::get();
    if (auto c = loop.connect(); !c) return err(c.error());
    Loop::Guard guard(loop);
    auto made = make_stream(loop, "Feedback tone", config);
    if (!made) return err(std::move(made).error());
    std::unique_ptr<PulseStream> stream = std::move(made).value();
    stream->source = &source;
    pa_stream* s = stream->raw();
    pa_stream_set_write_callback(s, &PulseStream::on_write, stream.get());
    pa_stream_set_underflow_callback(s, &PulseStream::on_underflow, stream.get());
    // The server's default buffer: the first request takes the whole list at once, so the
    // tone plays out even though the stream is dropped right after it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(s, device.id.c_str(), nullptr, flags, nullptr, nullptr) < 0) {
      return err(loop.last_error());
    }
    if (auto ready = stream->await_ready(); !ready) return err(ready.error());
    return std::unique_ptr<Stream>(std::move(stream));
  }

 private:
  static pa_sample_spec spec_of(const StreamConfig& config) {
    pa_sample_spec spec{};
    spec.format = to_pulse(config.format);
    spec.rate = config.rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    return spec;
  }

  // Call with the lock held.
  static Result<std::unique_ptr<PulseStream>> make_stream(Loop& loop, const char* name,
                                                          const StreamConfig& config) {
    const pa_sample_spec spec = spec_of(config);
    if (!pa_sample_spec_valid(&spec)) {
      return err(fmt::format("the format {} at {} Hz with {} channels is not valid",
                             config.format_name, config.rate, config.channels));
    }
    pa_stream* s = pa_stream_new(loop.context(), name, &spec, nullptr);
    if (!s) return err(loop.last_error());
    auto stream = std::make_unique<PulseStream>(
        loop, s, static_cast<std::uint32_t>(pa_bytes_per_second(&spec)));
    pa_stream_set_state_callback(s, &PulseStream::on_state, stream.get());
    return stream;
  }
};

}  // namespace

DeviceLayer& pulse_devices() {
  static PulseDevices devices;
  return devices;
}

}  // namespace vesko::audio

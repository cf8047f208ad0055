/*
 * Turns the default microphone, or what the default output plays, into a running stream of mono
 * chunks. open_input finds the device and its configuration, tells the sink, then builds and
 * starts a stream that delivers to an OpenedInput. From then on the device layer's thread calls
 * data and error, which pass on to the sink and the failure slot, so both must outlive the input.
 */
#include "audio/input.h"

#include <fmt/core.h>

#include <utility>

#include "base/log.h"

namespace vesko::audio {

namespace {
constexpr const char* kTarget = "vesko_lib::audio";

// Changes ASCII letters only; other bytes, such as those of UTF-8 text, stay as they are.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}
}  // namespace

// An error of kind Other is only logged. A second error that ends the stream replaces the text of
// the first.
void on_stream_error(const std::string& label, FailureSlot& failure, const StreamError& error) {
  // Kept before it is logged: whoever sees the line finds the failure in its slot.
  if (error.kind == StreamErrorKind::DeviceGone || error.kind == StreamErrorKind::Invalidated) {
    failure.set(error.description);
  }
  log::warn(kTarget, "{} stream error: {}", label, error.description);
}

// A match replaces the whole text, prefix included: "opening microphone: Access denied" becomes
// just the sentence. The lowered copy serves the search alone, so other text keeps its case.
std::string explain_mic_error(const std::string& text) {
  const std::string l = lower(text);
  // The server's own word for a refused client is "Access denied".
  if (text.find("0x80070005") != std::string::npos ||
      l.find("access is denied") != std::string::npos ||
      l.find("access denied") != std::string::npos) {
    return "Linux isn't letting Vesko use the microphone. In your system's privacy settings, "
           "allow apps to use the microphone, then try again.";
  }
  return text;
}

// Members are initialized in the order they are declared: divisor_ reads label_ and channels_, so
// both must stay declared before it. Zero channels count as one.
OpenedInput::OpenedInput(ChunkSink& sink, FailureSlot& failure, std::string label,
                         const StreamConfig& config)
    : sink_(sink),
      failure_(failure),
      label_(std::move(label)),
      format_(config.format),
      channels_(config.channels == 0 ? 1 : config.channels),
      divisor_(mono_divisor(label_, channels_)),
      rate_(config.rate) {}

void OpenedInput::data(std::span<const std::byte> frames, double captured_at) {
  sink_.chunk(InputChunk{mono_from_bytes(frames, format_, channels_, divisor_), captured_at});
}

void OpenedInput::error(const StreamError& error) {
  on_stream_error(label_, failure_, error);
}

Result<std::unique_ptr<OpenedInput>> open_input(DeviceLayer& devices, InputSource source,
                                                ChunkSink& sink, FailureSlot& failure) {
  const bool mic = source == InputSource::Microphone;
  const std::string label = mic ? kMicrophoneLabel : kComputerAudioLabel;
  auto explain = [mic](std::string text) { return mic ? explain_mic_error(text) : text; };

  std::optional<Device> device = mic ? devices.default_input() : devices.default_output();
  if (!device) return err(mic ? "no microphone found" : "no speakers or headphones found");
  Result<StreamConfig> config =
      mic ? devices.input_config(*device) : devices.output_config(*device);
  if (!config) {
    return err(mic ? fmt::format("microphone config: {}", config.error())
                   : fmt::format("computer audio config: {}", config.error()));
  }
  // The sink hears the configuration even when its format is refused just below.
  sink.configured(*config);
  if (config->format == SampleFormat::Other) {
    return err(explain(fmt::format("unsupported {} sample format {}", label, config->format_name)));
  }

  auto input = std::make_unique<OpenedInput>(sink, failure, label, *config);
  auto stream = devices.build_input(*device, !mic, *config, *input);
  if (!stream) return err(explain(fmt::format("opening {}: {}", label, stream.error())));
  // Stored before the start, so that a failed start destroys the stream together with the input.
  input->stream_ = std::move(stream).value();
  if (auto started = input->stream_->start(); !started) {
    return err(explain(fmt::format("starting {}: {}", label, started.error())));
  }
  return input;
}

}  // namespace vesko::audio

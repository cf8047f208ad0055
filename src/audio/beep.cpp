/*
 * Turns a list of tones into samples and plays them on the default output. TonePlayer::play starts
 * a thread for play_tones, which asks the device for its rate and format, synthesizes the whole
 * list at that rate and opens a stream that pulls the samples through TonePlayback::fill.
 * Meanwhile the tone thread sleeps for the list's length, and a failure comes back as a Status to
 * be logged.
 */
#include "audio/beep.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "base/runtime.h"

namespace vesko::audio {

namespace {
constexpr const char* kTarget = "vesko_lib::beep";

// One list's samples as the playback stream asks for them; silence once they are played.
class TonePlayback final : public PlaybackSource {
 public:
  TonePlayback(std::vector<float> samples, const StreamConfig& config)
      : samples_(std::move(samples)),
        format_(config.format),
        channels_(config.channels == 0 ? 1 : config.channels) {}

  // Only the device layer's thread moves the index, through this call.
  void fill(std::span<std::byte> out) override {
    // write_frames gives back the index to go on from, so each request continues where the last
    // one ended.
    next_ = write_frames(out, format_, channels_, samples_, next_);
  }
  void error(const StreamError& e) override {
    log::debug(kTarget, "beep stream error: {}", e.description);
  }

 private:
  std::vector<float> samples_;
  SampleFormat format_;
  unsigned channels_;
  std::size_t next_ = 0;
};
}  // namespace

std::vector<float> synthesize_tones(ToneList tones, std::uint32_t rate) {
  const float r = static_cast<float>(rate);
  // 480 samples at 48000 Hz. Below 100 Hz this truncates to 0, and the fade is then fixed at 1 to
  // avoid dividing by it.
  const float ramp = std::trunc(0.01f * r);
  std::vector<float> out;
  for (const Tone& tone : tones) {
    const float length = std::trunc(tone.seconds * r);
    const std::size_t n = length > 0.0f ? static_cast<std::size_t>(length) : 0;
    out.reserve(out.size() + n);
    for (std::size_t k = 0; k < n; ++k) {
      const float kf = static_cast<float>(k);
      // Distance to the nearer end: with a ramp of 480, sample 0 gets fade 0, sample 240 gets 0.5
      // and the last sample 1/480.
      const float edge = std::min(kf, static_cast<float>(n - k));
      const float fade = std::min(ramp > 0.0f ? edge / ramp : 1.0f, 1.0f);
      // A silent tone still adds its n samples, which keeps the gap between two beeps.
      const float wave = tone.hz > 0.0f ? std::sin(kf * tone.hz * 6.2831855f / r) : 0.0f;
      out.push_back(fade * wave * 0.3f);
    }
  }
  return out;
}

Status play_tones(ToneList tones, DeviceLayer& devices) {
  std::optional<Device> device = devices.default_output();
  if (!device) return err("no output device");
  Result<StreamConfig> config = devices.output_config(*device);
  if (!config) return err(std::move(config).error());
  if (config->format == SampleFormat::Other) {
    return err(fmt::format("unsupported output format {}", config->format_name));
  }
  std::vector<float> samples = synthesize_tones(tones, config->rate);
  const double seconds = config->rate > 0 ? static_cast<double>(samples.size()) / config->rate : 0;
  // Made before the stream, so it goes after it.
  TonePlayback playback(std::move(samples), *config);
  auto stream = devices.build_output(*device, *config, playback);
  if (!stream) return err(std::move(stream).error());
  if (auto started = (*stream)->start(); !started) return err(started.error());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.12));
  (*stream)->finish(2.0);
  return {};
}

void TonePlayer::play(ToneList tones) {
  try {
    // The span is copied but not the tones it points to, so the caller's array must outlive the
    // thread, as the header's constants do.
    threads_.start("vesko-tone", [tones, &devices = devices_] {
      if (auto played = play_tones(tones, devices); !played) {
        log::debug(kTarget, "beep failed: {}", played.error());
      }
    });
  } catch (const std::exception& e) {
    log::debug(kTarget, "beep failed: {}", e.what());
  }
}

}  // namespace vesko::audio

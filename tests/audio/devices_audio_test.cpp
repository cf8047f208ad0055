// The audio code against the test session's sound server: whatever is played to "vmic_sink"
// is what the default source "vmic" records, and the default sink "speakers" is the
// computer's audio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/beep.h"
#include "audio/capture.h"
#include "audio/recorder.h"
#include "audio/resample.h"
#include "base/log.h"
#include "common/pulse_tone.h"
#include "wav_pcm.h"

namespace vesko::audio {
namespace {

using testing_support::open_simple;
using testing_support::play_tone;
using testing_support::power_at;
using testing_support::SimplePtr;

// True when `hz` stands out clearly from other frequencies in the last half second, measured
// over 0.1 s windows and summed. A capture keeping two sources in step may drop or repeat a
// sample now and then; the jump in phase smears a single long measure over every frequency.
bool has_tone(const std::vector<float>& x, double hz, double rate, double clear_by = 100) {
  const auto half = static_cast<std::size_t>(rate / 2);
  const auto window = static_cast<std::size_t>(rate / 10);
  if (x.size() < half) return false;
  double tone = 0, elsewhere = 0;
  for (std::size_t at = x.size() - half; at + window <= x.size(); at += window) {
    const std::span<const float> part(x.data() + at, window);
    tone += power_at(part, hz, rate);
    double most = 0;
    for (double f : {hz * 0.5, hz * 0.75, hz * 1.25, hz * 2.0, 3000.0}) {
      most = std::max(most, power_at(part, f, rate));
    }
    elsewhere += most;
  }
  return tone > clear_by * elsewhere;
}

// Runs pactl on the session's server with fixed arguments; its output without the last newline.
std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* p = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

template <class F>
bool eventually(F condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The session's virtual microphone, unplugged and plugged back in as the session made it.
void unplug_microphone() {
  pactl("unload-module module-remap-source");
}
void plug_in_microphone() {
  pactl(
      "load-module module-remap-source source_name=vmic master=vmic_sink.monitor "
      "source_properties=device.description=Microphone");
  pactl("set-default-source vmic");
}
// The session's microphone, plugged in and the default again.
void restore_microphone() {
  if (pactl("get-default-source") == "vmic") return;
  if (pactl("list short sources").find("\tvmic\t") == std::string::npos) {
    plug_in_microphone();
  } else {
    pactl("set-default-source vmic");
  }
}

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_devices().default_output()) {
      GTEST_SKIP() << "No sound server: run the suite under scripts/desktop-session.";
    }
  }
  // A test that unplugs the microphone leaves it plugged in again, even when it fails.
  void TearDown() override {
    if (pulse_devices().default_output()) restore_microphone();
  }
};

// The PulseAudio devices, with the times at which the microphone was looked for: each opening
// of the microphone starts there.
class WatchedDevices final : public DeviceLayer {
 public:
  std::optional<Device> default_input() override {
    {
      std::lock_guard lock(mu_);
      looks_.push_back(monotonic_seconds());
    }
    return pulse_devices().default_input();
  }
  std::optional<Device> default_output() override { return pulse_devices().default_output(); }
  Result<StreamConfig> input_config(const Device& d) override {
    return pulse_devices().input_config(d);
  }
  Result<StreamConfig> output_config(const Device& d) override {
    return pulse_devices().output_config(d);
  }
  Result<std::unique_ptr<Stream>> build_input(const Device& d, bool loopback, const StreamConfig& c,
                                              RecordSink& sink) override {
    return pulse_devices().build_input(d, loopback, c, sink);
  }
  Result<std::unique_ptr<Stream>> build_output(const Device& d, const StreamConfig& c,
                                               PlaybackSource& source) override {
    return pulse_devices().build_output(d, c, source);
  }

  std::vector<double> looks() const {
    std::lock_guard lock(mu_);
    return looks_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<double> looks_;
};

TEST_F(Devices, ProbeFindsTheSessionsMicrophoneAndSpeakers) {
  const CaptureSupport support = probe_capture_sources();
  EXPECT_TRUE(support.supported);
  EXPECT_EQ(support.microphone, "Microphone");
  EXPECT_EQ(support.computer, "Speakers");
}

TEST_F(Devices, RecorderRecordsTheDefaultMicrophone) {
  AudioThread thread = spawn_audio_thread();
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto rate = audio_thread_call_with(thread, tx);
  ASSERT_TRUE(rate) << rate.error();
  std::thread player = play_tone("vmic_sink", 440, 1.5);
  player.join();
  auto recording = audio_thread_call(thread);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->sample_rate, *rate);
  EXPECT_FALSE(recording->failure);
  EXPECT_GT(recording->frames, *rate);

  std::vector<float> forwarded;
  while (auto block = rx.try_recv())
    forwarded.insert(forwarded.end(), block->begin(), block->end());
  EXPECT_EQ(forwarded.size(), recording->frames) << "every block reached the listener";
  EXPECT_TRUE(has_tone(forwarded, 440, *rate));

  EXPECT_TRUE(has_tone(testing::wav_pcm(recording->wav), 440, 16000));
}

// Requests in any order: a stop with nothing running finds nothing, a second start replaces
// the first recording, and a second stop finds nothing again.
TEST_F(Devices, RecorderServesStartsAndStopsInAnyOrder) {
  AudioThread thread = spawn_audio_thread();
  EXPECT_FALSE(audio_thread_call(thread));
  ASSERT_TRUE(audio_thread_call_with(thread, std::nullopt));
  play_tone("vmic_sink", 440, 0.6).join();
  auto rate = audio_thread_call_with(thread, std::nullopt);
  ASSERT_TRUE(rate) << rate.error();
  play_tone("vmic_sink", 880, 0.6).join();
  auto recording = audio_thread_call(thread);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->sample_rate, *rate);
  const std::vector<float> clip = testing::wav_pcm(recording->wav);
  EXPECT_TRUE(has_tone(clip, 880, 16000));
  EXPECT_LT(power_at(clip, 440, 16000), power_at(clip, 880, 16000) / 100)
      << "the first recording's samples were dropped";
  EXPECT_FALSE(audio_thread_call(thread));
}

// A lost microphone and a new default microphone both end the recording's stream, and what
// ended it travels with the samples recorded until then.
TEST_F(Devices, ALostOrReplacedMicrophoneSetsTheFailure) {
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string failure;
  };
  std::string other;
  const Case cases[] = {
      {"unplugged", unplug_microphone, "the device was removed"},
      {"another default",
       [&] {
         other = pactl(
             "load-module module-remap-source source_name=vmic_other master=vmic_sink.monitor "
             "source_properties=device.description=Headset");
         pactl("set-default-source vmic_other");
       },
       "the default microphone changed"},
  };
  for (const Case& c : cases) {
    log::Capture logs;
    AudioThread thread = spawn_audio_thread();
    auto rate = audio_thread_call_with(thread, std::nullopt);
    ASSERT_TRUE(rate) << c.name << ": " << rate.error();
    play_tone("vmic_sink", 440, 0.6).join();
    c.act();
    // The stream's end is logged once its failure is kept.
    ASSERT_TRUE(eventually([&] { return logs.contains("stream error: " + c.failure); }, 5))
        << c.name;
    auto recording = audio_thread_call(thread);
    ASSERT_TRUE(recording) << c.name;
    EXPECT_EQ(recording->failure, c.failure) << c.name;
    EXPECT_GT(recording->frames, *rate / 2) << c.name << ": what came before is kept";
    restore_microphone();
  }
  pactl("unload-module " + other);
}

// One tone played to both sinks at once (through a combined sink) reaches the mixer from the
// microphone and from the computer's audio, and lands in the same 100 ms blocks from both.
TEST_F(Devices, CaptureMixesBothSourcesAligned) {
  const std::string combined =
      pactl("load-module module-combine-sink sink_name=both slaves=speakers,vmic_sink");
  ASSERT_FALSE(combined.empty());
  auto started = start_capture(probe_capture_sources());
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->microphone_started);
  EXPECT_TRUE(started->computer_started);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Both sources carry the same tone, so the mix can reach twice its amplitude: 0.4 keeps the
  // sum below full scale in any phase (a clipped sum sounds at 3 kHz as well).
  play_tone("both", 1000, 0.6, 0.4).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  started->stop.request_stop();
  std::vector<MixedBlock> blocks;
  while (auto block = started->blocks.recv()) blocks.push_back(std::move(*block));
  pactl("unload-module " + combined);
  EXPECT_FALSE(capture_notice(*started));

  // The first and last block in which each source sounds.
  auto span_of = [&](auto level) {
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (level(blocks[i]) < 0.1f) continue;
      if (!first) first = i;
      last = i;
    }
    return std::pair{first, last};
  };
  const auto mic = span_of([](const MixedBlock& b) { return b.mic_level; });
  const auto computer = span_of([](const MixedBlock& b) { return b.computer_level; });
  ASSERT_TRUE(mic.first && computer.first);
  EXPECT_LE(std::abs(static_cast<long>(*mic.first) - static_cast<long>(*computer.first)), 1);
  EXPECT_LE(std::abs(static_cast<long>(*mic.second) - static_cast<long>(*computer.second)), 1);
  EXPECT_GE(*computer.second - *computer.first, 4u) << "the tone lasts 0.6 s";
  float mic_level = 0, computer_level = 0;
  for (const auto& b : blocks) {
    mic_level = std::max(mic_level, b.mic_level);
    computer_level = std::max(computer_level, b.computer_level);
  }
  EXPECT_GT(mic_level, 0.3f);
  EXPECT_GT(computer_level, 0.3f);

  std::vector<float> mixed;
  for (std::size_t i = *computer.first; i <= *computer.second; ++i) {
    for (std::int16_t x : blocks[i].samples) mixed.push_back(x / 32768.0f);
  }
  // The two copies of one tone add up in whatever phase the two paths give them, and a source
  // kept in step by a dropped or repeated sample turns its phase: in places they cancel, and
  // what is left of the tone stands out less from the rest. The mix still carries it.
  EXPECT_TRUE(has_tone(mixed, 1000, 16000, 4));
}

// The microphone unplugged during a note: the notice says so at once, the first try to get it
// back comes a second later and fails (there is no microphone), the next five seconds after
// that finds it plugged in again, and the notice goes.
TEST_F(Devices, CaptureGetsAnUnpluggedMicrophoneBack) {
  WatchedDevices devices;
  log::Capture logs;
  auto started = start_capture(probe_capture_sources(), CaptureOptions{&devices});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->microphone_started);
  ASSERT_TRUE(started->computer_started);
  // Recording: the first block has come, and the start looked for the microphone once.
  ASSERT_TRUE(started->blocks.recv());
  ASSERT_EQ(devices.looks().size(), 1u);

  const double unplugged = monotonic_seconds();
  unplug_microphone();
  const std::string lost =
      "Your microphone stopped (the device was removed). Trying to get it back; the computer's "
      "audio is still being recorded.";
  EXPECT_TRUE(eventually([&] { return capture_notice(*started) == lost; }, 5))
      << capture_notice(*started).value_or("no notice");
  ASSERT_TRUE(eventually([&] { return devices.looks().size() >= 2; }, 10));
  EXPECT_TRUE(eventually([&] { return logs.contains("notes: microphone still unavailable"); }, 5));
  EXPECT_EQ(capture_notice(*started), lost);

  plug_in_microphone();
  EXPECT_TRUE(eventually([&] { return !capture_notice(*started); }, 15))
      << capture_notice(*started).value_or("no notice");
  EXPECT_TRUE(logs.contains("notes: microphone back"));
  const std::vector<double> looks = devices.looks();
  ASSERT_EQ(looks.size(), 3u);
  // Never early; late by as much as a busy machine may make a timer.
  EXPECT_GE(looks[1] - unplugged, 0.95);
  EXPECT_LE(looks[1] - unplugged, 3.0);
  EXPECT_GE(looks[2] - looks[1], 4.95);
  EXPECT_LE(looks[2] - looks[1], 7.0);

  started->stop.request_stop();
  while (started->blocks.recv()) {
  }
}

TEST_F(Devices, TonesPlayOnTheDefaultOutput) {
  SimplePtr monitor = open_simple(PA_STREAM_RECORD, "speakers.monitor");
  ASSERT_TRUE(monitor);
  std::vector<float> heard(16000 * 3 / 2);
  std::thread listening([&] {
    int error = 0;
    pa_simple_read(monitor.get(), heard.data(), heard.size() * sizeof(float), &error);
  });
  Status played = play_tones(TONE_START);
  listening.join();
  ASSERT_TRUE(played) << played.error();
  // The monitor lags behind the sink; the tone, 0.11 s long, is somewhere in the recording.
  double at_tone = 0, elsewhere = 0;
  for (std::size_t start = 0; start + 1600 <= heard.size(); start += 400) {
    const std::span<const float> w(heard.data() + start, 1600);
    at_tone = std::max(at_tone, power_at(w, 880, 16000));
    elsewhere = std::max(elsewhere, power_at(w, 440, 16000));
  }
  EXPECT_GT(at_tone, 1.0);
  EXPECT_GT(at_tone, 100 * elsewhere);
}

// Devices that hold 24-bit or 8-bit samples: the server hands the streams floats either way, so
// the microphone records and the tones play.
TEST_F(Devices, DevicesInAnySampleFormatRecordAndPlay) {
  const std::string default_sink = pactl("get-default-sink");
  for (const char* format : {"s24le", "u8", "s24-32le"}) {
    const std::string sink = std::string("odd_") + (format[0] == 'u' ? "u8" : "s24");
    // A sink in the format, and a microphone in the same format recording what it plays.
    const std::string module = pactl("load-module module-null-sink sink_name=" + sink +
                                     " rate=44100 format=" + std::string(format));
    const std::string mic = pactl("load-module module-remap-source source_name=" + sink +
                                  "_mic master=" + sink + ".monitor rate=44100 format=" + format);
    ASSERT_FALSE(module.empty()) << format;
    ASSERT_FALSE(mic.empty()) << format;
    pactl("set-default-source " + sink + "_mic");
    pactl("set-default-sink " + sink);
    EXPECT_THAT(pactl("list short sources"), ::testing::HasSubstr(std::string("\t") + format))
        << "the microphone holds " << format;

    AudioThread thread = spawn_audio_thread();
    auto rate = audio_thread_call_with(thread, std::nullopt);
    std::optional<Recording> recording;
    if (rate) {
      play_tone(sink.c_str(), 440, 1.2).join();
      recording = audio_thread_call(thread);
    }
    const Status played = play_tones(TONE_START);

    pactl("set-default-sink " + default_sink);
    restore_microphone();
    pactl("unload-module " + mic);
    pactl("unload-module " + module);
    ASSERT_TRUE(rate) << format << ": " << rate.error();
    ASSERT_TRUE(recording) << format;
    EXPECT_EQ(*rate, 44100u) << format;
    EXPECT_TRUE(has_tone(testing::wav_pcm(recording->wav), 440, 16000)) << format;
    EXPECT_TRUE(played) << format << ": " << played.error();
  }
}

}  // namespace
}  // namespace vesko::audio

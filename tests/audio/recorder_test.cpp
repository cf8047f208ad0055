/*
 * Drives the microphone recorder with fake devices and checks how errors are worded, which stream
 * errors are kept, and how a recording starts, stops and fails. The recording tests send a start
 * to an audio thread with audio_thread_call_with, push stereo 16-bit frames into the open fake
 * stream, then stop with audio_thread_call, which hands back the clip with its frame count, peak
 * and failure. Frames have to be delivered between those two calls, since stopping closes the
 * stream.
 */
#include "audio/recorder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/log.h"
#include "common/tone.h"
#include "fake_devices.h"
#include "wav_pcm.h"

namespace vesko::audio {
namespace {

using testing::FakeDevices;

const std::string kPrivacy =
    "Linux isn't letting Vesko use the microphone. In your system's privacy settings, allow apps "
    "to use the microphone, then try again.";

// The words are matched whatever their case, as "ACCESS IS Denied." shows, but the error number
// counts only with a small x, so 0X80070005 comes back as it was. A text that isn't a refusal
// keeps its prefix too.
TEST(ExplainMicError, RefusalsBecomeTheHowToAllowSentence) {
  struct Case {
    const char* text;
    bool refused;
  };
  const Case cases[] = {
      {"opening microphone: Access denied", true},
      {"opening microphone: ACCESS IS Denied.", true},
      {"starting microphone: error 0x80070005", true},
      {"starting microphone: error 0X80070005", false},
      {"opening microphone: Connection refused", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(explain_mic_error(c.text), c.refused ? kPrivacy : std::string(c.text)) << c.text;
  }
}

TEST(OnStreamError, OnlyALostOrInvalidStreamIsKept) {
  struct Case {
    StreamErrorKind kind;
    bool kept;
  };
  for (const Case c :
       {Case{StreamErrorKind::DeviceGone, true}, Case{StreamErrorKind::Invalidated, true},
        Case{StreamErrorKind::Other, false}}) {
    log::Capture logs;
    FailureSlot slot;
    // The slot starts filled so that both outcomes show: a kept error overwrites "older", while
    // one of kind Other is logged but leaves "older" for take to return.
    slot.set("older");
    on_stream_error("microphone", slot, {c.kind, "the device was removed"});
    EXPECT_TRUE(logs.contains("microphone stream error: the device was removed"));
    EXPECT_EQ(slot.take(), c.kept ? std::optional<std::string>("the device was removed")
                                  : std::optional<std::string>("older"));
  }
}

class RecorderThread : public ::testing::Test {
 protected:
  FakeDevices devices;
  AudioThread thread = spawn_audio_thread(devices);

  // The thread outlives the fixture: leave it with no stream on the fake devices.
  void TearDown() override { (void)audio_thread_call(thread); }

  // Frames are interleaved stereo, so each pair makes one mono sample. With no stream open, the
  // assertion leaves only this helper; the calling test runs on with the failure recorded.
  void deliver(std::vector<std::int16_t> frames) {
    auto* open = devices.live(false);
    ASSERT_NE(open, nullptr);
    FakeDevices::deliver(open, frames, 1.0);
  }
};

// The listener gets the mono blocks at the device rate; the recording is the clip at 16 kHz,
// made as the blocks came.
TEST_F(RecorderThread, RecordsAtTheDeviceRateAndHandsTheClipOver) {
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto rate = audio_thread_call_with(thread, tx);
  ASSERT_TRUE(rate) << rate.error();
  EXPECT_EQ(*rate, 48000u);
  // Each pair is averaged, then scaled by 32768: (16384 + 0) / 2 / 32768 = 0.25, the second pair
  // gives -0.25, and two equal values of 8192 give 0.25.
  deliver({16384, 0, 0, -16384, 8192, 8192});
  deliver({32767, 32767});
  // try_recv doesn't wait, so both blocks must already be in the channel when deliver returns.
  auto first = rx.try_recv();
  auto second = rx.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (std::vector<float>{0.25f, -0.25f, 0.25f}));
  EXPECT_EQ(*second, (std::vector<float>{32767.0f / 32768.0f}));
  // A second of a tone, in 10 ms blocks.
  const std::vector<float> tone = testing_support::sine(440, 48000, 48000);
  for (std::size_t at = 0; at < tone.size(); at += 480) {
    std::vector<std::int16_t> frames;
    // Both channels carry the same value, so averaging them gives the tone back.
    for (std::size_t i = at; i < at + 480; ++i) frames.insert(frames.end(), 2, to_s16(tone[i]));
    deliver(frames);
  }

  auto recording = audio_thread_call(thread);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->sample_rate, 48000u);
  EXPECT_EQ(recording->frames, 4u + 48000);
  EXPECT_FLOAT_EQ(recording->peak, 32767.0f / 32768.0f);
  EXPECT_FALSE(recording->failure);
  EXPECT_FALSE(recording->wav_error);
  // ceil(48,004 / 3) samples, the tone in place.
  const std::vector<float> pcm = testing::wav_pcm(recording->wav);
  ASSERT_EQ(pcm.size(), 16002u);
  for (std::size_t i = 100; i < 15900; i += 37) {
    // The 3 + 1 frames delivered first take 4 / 3 samples at 16 kHz, so the tone starts that much
    // later in the clip. The loop stays clear of both ends of the tone.
    const double want = 0.5 * std::sin(2 * M_PI * 440 * (static_cast<double>(i) - 4.0 / 3) / 16000);
    ASSERT_NEAR(pcm[i], want, 0.01) << i;
  }
  EXPECT_EQ(devices.live(false), nullptr) << "stopping closes the stream";
  EXPECT_FALSE(audio_thread_call(thread)) << "a second stop finds nothing";
}

TEST_F(RecorderThread, AStartWhileRecordingReplacesTheRecording) {
  ASSERT_TRUE(audio_thread_call_with(thread, std::nullopt));
  deliver({100, 100});
  {
    // A listener whose receiver is gone changes nothing.
    auto [tx, rx] = make_channel<std::vector<float>>();
    { auto gone = std::move(rx); }
    ASSERT_TRUE(audio_thread_call_with(thread, tx));
  }
  deliver({200, 200, 300, 300});
  auto recording = audio_thread_call(thread);
  ASSERT_TRUE(recording);
  // Only the two frames after the second start count; the pair of 100s went with the replaced
  // recording.
  EXPECT_EQ(recording->frames, 2u);
  EXPECT_FLOAT_EQ(recording->peak, 300.0f / 32768);
}

TEST_F(RecorderThread, ALostDeviceKeepsWhatWasRecorded) {
  ASSERT_TRUE(audio_thread_call_with(thread, std::nullopt));
  deliver({1000, 1000});
  devices.live(false)->input->error({StreamErrorKind::DeviceGone, "the device was removed"});
  auto recording = audio_thread_call(thread);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->frames, 1u);
  // A 44-byte header and one 16-bit sample: one frame at 48 kHz is a third of a sample at 16 kHz,
  // rounded up to one.
  EXPECT_EQ(recording->wav.size(), 44u + 2);
  EXPECT_EQ(recording->failure, "the device was removed");
}

TEST_F(RecorderThread, StartFailuresAreSentencesAndLeaveTheThreadReady) {
  struct Case {
    const char* name;
    std::function<void(FakeDevices&)> set_up;
    std::string want;
  };
  const Case cases[] = {
      {"no device", [](FakeDevices& d) { d.mic.reset(); }, "no microphone found"},
      {"config", [](FakeDevices& d) { d.mic_config = err("the device mic0 is gone"); },
       "microphone config: the device mic0 is gone"},
      {"format",
       [](FakeDevices& d) {
         d.mic_config = StreamConfig{48000, 2, SampleFormat::Other, "s24le"};
       },
       "unsupported microphone sample format s24le"},
      {"open", [](FakeDevices& d) { d.build_error = "Invalid argument"; },
       "opening microphone: Invalid argument"},
      {"refused", [](FakeDevices& d) { d.build_error = "Access denied"; }, kPrivacy},
      {"start", [](FakeDevices& d) { d.start_result = err("Timeout"); },
       "starting microphone: Timeout"},
  };
  for (const Case& c : cases) {
    // These shadow the fixture's devices and thread, so one case's fault can't reach the next. The
    // fault is set before the thread is spawned, so the thread never sees working devices.
    FakeDevices devices;
    c.set_up(devices);
    AudioThread thread = spawn_audio_thread(devices);
    auto rate = audio_thread_call_with(thread, std::nullopt);
    ASSERT_FALSE(rate) << c.name;
    EXPECT_EQ(rate.error(), c.want) << c.name;
    EXPECT_FALSE(audio_thread_call(thread)) << c.name;
    EXPECT_EQ(devices.live(false), nullptr) << c.name;
  }
}

TEST(AudioThreadCalls, AThreadThatIsGoneAnswersForItself) {
  auto [tx, rx] = make_channel<AudioRequest>();
  { auto gone = std::move(rx); }
  // The request channel has already lost its receiver, so no reply can come. The start must turn
  // that into an error and the stop into an empty answer instead of waiting.
  AudioThread thread{tx};
  auto rate = audio_thread_call_with(thread, std::nullopt);
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error(), "audio thread gone");
  EXPECT_FALSE(audio_thread_call(thread));
}

}  // namespace
}  // namespace vesko::audio

/*
 * Runs whole capture sessions against fake devices and a fast clock, from probing the sources to
 * the blocks, notices and log lines that come out. A test starts a capture, delivers samples or
 * errors through the fake streams and watches the session's notice or its blocks channel.
 * Supervision and mixing run on threads of their own, so state shared with them is guarded by
 * locks, and results that arrive later are polled with `eventually`. Index 0 or `false` means the
 * microphone, and index 1 or `true` the computer's audio.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "common/threads.h"
#include "fake_devices.h"

namespace vesko::audio {
namespace {

using testing::FakeDevices;
using vesko::testing::threads_named;

// Time moves a tenth of a second per supervision pass, a hundred times faster than real time.
class StepClock final : public CaptureClock {
 public:
  double now() override { return t_.load(); }
  // Moves the clock by the full time asked for but waits only a millisecond, which also gives the
  // test's thread a turn. Five seconds between retries pass in about fifty short waits.
  void sleep(double seconds) override {
    t_.store(t_.load() + seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  // Atomic because the tests read the time while a capture thread moves it on.
  std::atomic<double> t_{1000.0};
};

// Polls for about five seconds of real time, whatever the fake clock says, and looks once more
// after the last wait. The condition runs on the test's thread and must lock whatever it shares
// with the capture.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(StallNotice, SaysWhatIsStillRecorded) {
  using O = std::optional<std::string>;
  // The two texts are the reasons for a loss, and the flags tell what still runs. They are
  // separate because a source can be stopped without having been lost, as in the third case, where
  // only the microphone has a reason and yet nothing is being recorded.
  struct Case {
    O mic;
    O computer;
    bool mic_running, computer_running;
    O want;
  };
  const Case cases[] = {
      {"gone", "removed", false, false,
       "Your microphone (gone) and the computer's audio (removed) stopped. Trying again; nothing "
       "is being recorded until then."},
      {"gone",
       {},
       false,
       true,
       "Your microphone stopped (gone). Trying to get it back; the computer's audio is still "
       "being recorded."},
      {"gone",
       {},
       false,
       false,
       "Your microphone stopped (gone). Trying again; nothing is being recorded until then."},
      {{},
       "removed",
       true,
       false,
       "The computer's audio stopped (removed). Trying to get it back; your microphone is still "
       "being recorded."},
      {{},
       "removed",
       false,
       false,
       "The computer's audio stopped (removed). Trying again; nothing is being recorded until "
       "then."},
      {{}, {}, true, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stall_notice(c.mic, c.computer, c.mic_running, c.computer_running), c.want);
  }
}

TEST(ProbeCaptureSources, NamesWhatItFinds) {
  struct Case {
    std::optional<Device> mic, speakers;
    CaptureSupport want;
  };
  // One source is enough to be supported. A device without a name gets a general label, while a
  // device that is absent gets none, and only the lack of both gives a reason.
  const Case cases[] = {
      {Device{"m", "Desk"}, Device{"s", "Speakers"}, {true, "Desk", "Speakers", {}, {}}},
      {Device{"m", {}}, Device{"s", {}}, {true, "Microphone", "Computer audio", {}, {}}},
      {{}, Device{"s", "Speakers"}, {true, {}, "Speakers", {}, {}}},
      {{}, {}, {false, {}, {}, "Vesko can't find a microphone or speakers on this computer.", {}}},
  };
  for (const Case& c : cases) {
    FakeDevices devices;
    devices.mic = c.mic;
    devices.speakers = c.speakers;
    const CaptureSupport got = probe_capture_sources(devices);
    EXPECT_EQ(got.supported, c.want.supported);
    EXPECT_EQ(got.microphone, c.want.microphone);
    EXPECT_EQ(got.computer, c.want.computer);
    EXPECT_EQ(got.reason, c.want.reason);
    EXPECT_FALSE(got.notice);
  }
}

class Capture : public ::testing::Test {
 protected:
  // The order of these members matters: they are destroyed in reverse, so the session ends before
  // the clock and the devices its threads use.
  FakeDevices devices;
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::optional<CaptureSession> session;

  Result<CaptureSession> start(const CaptureSupport& support) {
    return start_capture(support, CaptureOptions{&devices, clock});
  }
  CaptureSupport both() { return probe_capture_sources(devices); }

  // Does nothing for a test that never kept a session or has already reset it.
  void TearDown() override {
    if (!session) return;
    session->stop.request_stop();
    // The capture has ended once the mixer has drained and closed the blocks channel.
    while (session->blocks.recv()) {
    }
  }
};

TEST_F(Capture, RecordsBothSourcesIntoMixedBlocks) {
  auto started = start(both());
  ASSERT_TRUE(started) << started.error();
  session.emplace(std::move(started).value());
  EXPECT_TRUE(session->microphone_started);
  EXPECT_TRUE(session->computer_started);
  EXPECT_FALSE(capture_notice(*session));
  EXPECT_FALSE(devices.live(false)->loopback);

  // 48 kHz stereo: the microphone at 16-bit, the computer's audio as float.
  devices.mic_config = StreamConfig{48000, 2, SampleFormat::S16, "s16le"};
  const double now = clock->now();
  // 4800 frames of two channels are a tenth of a second at 48 kHz, so the five rounds below bring
  // half a second from each source.
  std::vector<std::int16_t> mic(4800 * 2, 0);
  std::vector<float> computer(4800 * 2, 0.25f);
  std::vector<std::byte> computer_bytes(computer.size() * 4);
  std::memcpy(computer_bytes.data(), computer.data(), computer_bytes.size());
  for (int i = 0; i < 5; ++i) {
    FakeDevices::deliver(devices.live(false), mic, now - 0.1);
    devices.live(true)->input->data(computer_bytes, now - 0.1);
  }
  // Stopping comes before the reading, since the loop below ends only when the channel is closed.
  // Blocks still waiting in the channel are read first.
  session->stop.request_stop();
  std::vector<MixedBlock> blocks;
  while (auto b = session->blocks.recv()) blocks.push_back(std::move(*b));
  // Ends the session here, which leaves nothing for TearDown to drain.
  session.reset();
  ASSERT_GE(blocks.size(), 2u);
  float computer_level = 0;
  // The loudest block is taken, so a block that is partly silence can't pull the result down.
  for (const auto& b : blocks) computer_level = std::max(computer_level, b.computer_level);
  // A two-channel mix of 0.25 stays at 0.25 (with the converter's ripple at the step).
  EXPECT_NEAR(computer_level, 0.25f, 0.03f);
}

// Letting a running capture go stops it and joins both its threads before it returns, so
// nothing of it outlives the devices it was given.
TEST_F(Capture, LettingTheSessionGoJoinsItsThreads) {
  auto started = start(both());
  ASSERT_TRUE(started) << started.error();
  session.emplace(std::move(started).value());
  EXPECT_EQ(threads_named("notes-devices"), 1);
  EXPECT_EQ(threads_named("notes-mixer"), 1);
  // The counts are checked directly afterwards, without `eventually`: a thread still running at
  // that moment is a failure.
  session.reset();
  EXPECT_EQ(threads_named("notes-devices"), 0);
  EXPECT_EQ(threads_named("notes-mixer"), 0);
}

TEST_F(Capture, StartNotices) {
  // The errors are set before the start, one source at a time, so the other source still opens and
  // the start succeeds with a notice. A refusal by the system gets advice on the privacy settings,
  // while other errors are quoted.
  struct Case {
    const char* name;
    std::optional<std::string> mic_error, computer_error;
    bool mic, computer;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"refused microphone",
       "Access denied",
       {},
       false,
       true,
       "Your microphone isn't being recorded. Linux isn't letting Vesko use the microphone. In "
       "your system's privacy settings, allow apps to use the microphone, then try again."},
      {"broken microphone",
       "Invalid argument",
       {},
       false,
       true,
       "Your microphone isn't being recorded: it couldn't be opened (opening microphone: Invalid "
       "argument)."},
      {"broken computer audio",
       {},
       "Invalid argument",
       true,
       false,
       "Only your microphone is being recorded: the computer's audio couldn't be opened (opening "
       "computer audio: Invalid argument)."},
  };
  for (const Case& c : cases) {
    // Hides the fixture's devices, so each case begins with fresh errors and build counts. The
    // clock is the fixture's and keeps running from case to case, which is why the wait below is
    // measured from `from`.
    FakeDevices devices;
    devices.input_errors[0] = c.mic_error;
    devices.input_errors[1] = c.computer_error;
    auto started = start_capture(probe_capture_sources(devices), CaptureOptions{&devices, clock});
    ASSERT_TRUE(started) << c.name;
    EXPECT_EQ(started->microphone_started, c.mic) << c.name;
    EXPECT_EQ(started->computer_started, c.computer) << c.name;
    EXPECT_EQ(capture_notice(*started), c.notice) << c.name;
    // The notice stays while nothing is lost.
    const int passes = devices.builds[0] + devices.builds[1];
    // Six seconds of supervision: past the first retry a loss gets (one second) and the next
    // ones (five more). A pass at a time is over once the clock has moved past it.
    const double from = clock->now();
    ASSERT_TRUE(eventually([&] { return clock->now() >= from + 6.05; })) << c.name;
    EXPECT_EQ(capture_notice(*started), c.notice) << c.name;
    // A source that failed to open at the start isn't treated as lost: the number of stream builds
    // stays the same, unlike after the loss of a running source.
    EXPECT_EQ(devices.builds[0] + devices.builds[1], passes) << "never retried: " << c.name;
    // The capture is stopped and drained before this case's devices go out of scope.
    started->stop.request_stop();
    while (started->blocks.recv()) {
    }
  }
}

TEST_F(Capture, NothingToOpenIsAnError) {
  // Fails both sources, where `input_errors` fails one. With nothing opened, the start returns an
  // error instead of a session with a notice.
  devices.build_error = "Invalid argument";
  auto started = start(both());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Couldn't open the microphone or the computer's audio.");
}

TEST_F(Capture, OnlyTheComputerAudioWhenThereIsNoMicrophone) {
  // Removed before the probe, so the microphone is never asked for and its absence gives no
  // notice. A microphone that is found but fails to open does give one.
  devices.mic.reset();
  auto started = start(both());
  ASSERT_TRUE(started);
  session.emplace(std::move(started).value());
  EXPECT_FALSE(session->microphone_started);
  EXPECT_TRUE(session->computer_started);
  EXPECT_FALSE(capture_notice(*session));
}

TEST_F(Capture, ALostMicrophoneIsRetriedAfterASecondThenEveryFiveUntilItIsBack) {
  // Guards `attempts`, which the hook below fills from the capture's thread while this test reads
  // it.
  std::mutex mu;
  std::vector<double> attempts;
  devices.on_build = [&](bool loopback) {
    std::lock_guard lock(mu);
    if (!loopback) attempts.push_back(clock->now());
  };
  auto started = start(both());
  ASSERT_TRUE(started);
  session.emplace(std::move(started).value());

  log::Capture logs;
  {
    // The capture's threads read the errors too, so they are changed under the devices' lock, and
    // the block lets it go before the loss is reported.
    auto l = devices.lock();
    devices.input_errors[0] = "No such entity";  // unplugged: reopening fails
  }
  // Read before the error is delivered, so the first gap also contains the time until supervision
  // notices the loss. That is why its tolerance below is wider than that of the later gaps.
  const double lost_at = clock->now();
  devices.live(false)->input->error({StreamErrorKind::DeviceGone, "the device was removed"});
  const std::string lost =
      "Your microphone stopped (the device was removed). Trying to get it back; the computer's "
      "audio is still being recorded.";
  ASSERT_TRUE(eventually([&] { return capture_notice(*session) == lost; }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    // The first entry is the opening at the start, so four entries mean three retries: one after
    // about a second and two more at five-second steps.
    return attempts.size() >= 4;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_NEAR(attempts[1] - lost_at, 1.0, 0.25);
    EXPECT_NEAR(attempts[2] - attempts[1], 5.0, 0.15);
    EXPECT_NEAR(attempts[3] - attempts[2], 5.0, 0.15);
  }
  EXPECT_TRUE(logs.contains("notes: microphone lost: the device was removed"));
  EXPECT_TRUE(
      logs.contains("notes: microphone still unavailable: opening microphone: No such entity"));
  // The failed retries go to the log only; the notice keeps the reason of the loss itself.
  EXPECT_EQ(capture_notice(*session), lost);

  {
    auto l = devices.lock();
    // From here the next retry succeeds, which is at most about five seconds away on the fake
    // clock.
    devices.input_errors[0].reset();
  }
  ASSERT_TRUE(eventually([&] { return !capture_notice(*session); }));
  EXPECT_TRUE(logs.contains("notes: microphone back"));
  EXPECT_NE(devices.live(false), nullptr);
}

TEST_F(Capture, BothLostMeansNothingIsRecorded) {
  auto started = start(both());
  ASSERT_TRUE(started);
  session.emplace(std::move(started).value());
  {
    // Set before either source is lost, so no retry can bring one back before both are reported.
    auto l = devices.lock();
    devices.build_error = "No such entity";
  }
  // The computer's audio is lost first, yet the notice names the microphone first: its order is
  // fixed and doesn't follow the losses.
  devices.live(true)->input->error({StreamErrorKind::Invalidated, "the default output changed"});
  devices.live(false)->input->error({StreamErrorKind::DeviceGone, "the device was removed"});
  EXPECT_TRUE(eventually([&] {
    return capture_notice(*session) ==
           "Your microphone (the device was removed) and the computer's audio (the default output "
           "changed) stopped. Trying again; nothing is being recorded until then.";
  }));
}

}  // namespace
}  // namespace vesko::audio

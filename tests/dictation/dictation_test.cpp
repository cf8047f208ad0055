// The hotkey's rules and the recording half of a dictation, on a clock that moves by hand.
#include "dictation/dictation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <random>

#include "dictation_fixture.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::DictationHarness;
using ::testing::ElementsAre;
using testing::eventually;
using testing::FakePorts;

struct Event {
  std::chrono::milliseconds at;  // since the first event
  bool pressed;
};
constexpr bool P = true;
constexpr bool R = false;

struct SequenceCase {
  const char* name;
  DictationStatus before;
  std::vector<Event> events;
  int starts;  // accepted starts ("recording" statuses)
  int stops;   // stop_dictation calls ("transcribing" statuses)
};

class HotkeySequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(HotkeySequenceTest, StartsAndStopsAsTheRulesSay) {
  const SequenceCase& c = GetParam();
  DictationHarness h;
  h.hold_stop();  // a stopped dictation stays "transcribing" for the rest of the sequence
  if (c.before != DictationStatus::idle) h.core.core.set_status(c.before);
  std::chrono::milliseconds now{0};
  for (const Event& e : c.events) {
    h.clock.advance(e.at - now);
    now = e.at;
    h.dictation.on_hotkey(e.pressed);
  }
  const auto statuses = h.statuses();
  const int preset = c.before != DictationStatus::idle ? 1 : 0;
  EXPECT_EQ(std::count(statuses.begin() + preset, statuses.end(), "\"recording\""), c.starts);
  EXPECT_EQ(std::count(statuses.begin() + preset, statuses.end(), "\"transcribing\""), c.stops);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HotkeySequenceTest,
    ::testing::Values(
        // The second press is a bounce: it neither stops nor becomes the last press, so a
        // press 400 ms after the first (150 ms after the bounce) stops.
        SequenceCase{"bounce", DictationStatus::idle, {{0ms, P}, {250ms, P}}, 1, 0},
        SequenceCase{
            "bounce_keeps_first", DictationStatus::idle, {{0ms, P}, {250ms, P}, {400ms, P}}, 1, 1},
        SequenceCase{
            "press_300ms_later_counts", DictationStatus::idle, {{0ms, P}, {300ms, P}}, 1, 1},
        // A tap: the quick release leaves it recording; the next press stops; its release
        // finds it transcribing.
        SequenceCase{"tap_to_toggle",
                     DictationStatus::idle,
                     {{0ms, P}, {300ms, R}, {2300ms, P}, {2400ms, R}},
                     1,
                     1},
        SequenceCase{"hold_to_talk", DictationStatus::idle, {{0ms, P}, {1200ms, R}}, 1, 1},
        SequenceCase{"release_at_400ms_stops", DictationStatus::idle, {{0ms, P}, {400ms, R}}, 1, 1},
        SequenceCase{
            "release_at_399ms_does_not", DictationStatus::idle, {{0ms, P}, {399ms, R}}, 1, 0},
        // The release after a bounced press is judged against the press that started.
        SequenceCase{"release_after_bounce",
                     DictationStatus::idle,
                     {{0ms, P}, {200ms, P}, {450ms, R}},
                     1,
                     1},
        SequenceCase{"release_without_press", DictationStatus::recording, {{0ms, R}}, 0, 0},
        SequenceCase{"release_alone_while_idle", DictationStatus::idle, {{0ms, R}}, 0, 0},
        // Presses while transcribing do nothing, but still count for the bounce.
        SequenceCase{"transcribing_ignores",
                     DictationStatus::transcribing,
                     {{0ms, P}, {1000ms, R}, {2000ms, P}},
                     0,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictationTest, APressWhileTranscribingStillCountsAsTheLastPress) {
  DictationHarness h;
  h.core.core.set_status(DictationStatus::transcribing);
  h.dictation.on_hotkey(true);
  h.core.core.set_status(DictationStatus::idle);
  h.clock.advance(200ms);
  h.dictation.on_hotkey(true);  // 200 ms after the ignored press: a bounce
  EXPECT_EQ(h.core.core.read_status(), DictationStatus::idle);
  h.clock.advance(150ms);
  h.dictation.on_hotkey(true);
  EXPECT_EQ(h.core.core.read_status(), DictationStatus::recording);
}

TEST(DictationTest, PausedHotkeysHaveNoEffect) {
  DictationHarness h;
  h.core.core.pause_hotkeys(true);
  h.dictation.on_hotkey(true);
  h.clock.advance(1s);
  h.dictation.on_hotkey(false);
  EXPECT_TRUE(h.statuses().empty());
  EXPECT_EQ(h.fakes.read(&testing::FakePorts::recorder_starts), 0);
}

TEST(DictationTest, SignedOutPressPlaysTheErrorShowsTheMainWindowAndStaysIdle) {
  DictationHarness h(DictationHarness::quiet_settings(), std::nullopt);
  h.dictation.on_hotkey(true);
  EXPECT_EQ(h.core.core.read_status(), DictationStatus::idle);
  EXPECT_EQ(h.core.core.last_error(), "Sign in to start dictating.");
  EXPECT_EQ(h.fakes.read(&testing::FakePorts::main_shown), 1);
  EXPECT_THAT(h.fakes.read(&testing::FakePorts::tones), ElementsAre("error"));
  EXPECT_TRUE(h.statuses().empty());
}

TEST(DictationTest, StartClearsTheErrorAndOpensTheMicrophone) {
  DictationHarness h;
  h.hold_stop();
  h.core.core.set_error("an old problem");
  h.dictation.on_hotkey(true);
  EXPECT_EQ(h.core.core.last_error(), std::nullopt);
  EXPECT_EQ(h.core.core.generation(), 1u);
  EXPECT_TRUE(eventually([&] { return h.fakes.read(&testing::FakePorts::recorder_starts) == 1; }));
  EXPECT_THAT(h.fakes.read(&testing::FakePorts::tones), ElementsAre("start"));
  // Without live captions the card isn't shown, but a stop still tells it.
  h.desk.run_posted();
  EXPECT_FALSE(h.desk.overlay->visible);
  EXPECT_TRUE(h.core.events.payloads("overlay").empty());
  h.dictation.on_hotkey(true);  // 0 ms later: a bounce
  h.clock.advance(500ms);
  h.dictation.on_hotkey(true);
  EXPECT_THAT(h.core.events.payloads("overlay"), ElementsAre(R"({"state":"transcribing"})"));
}

TEST(DictationTest, AMicrophoneThatWontOpenEndsTheDictation) {
  DictationHarness h;
  h.fakes.mic_error = "no microphone found";
  h.dictation.on_hotkey(true);
  ASSERT_TRUE(eventually([&] { return h.core.core.read_status() == DictationStatus::idle; }));
  EXPECT_EQ(h.core.core.last_error(), "Microphone: no microphone found");
  EXPECT_THAT(h.statuses(), ElementsAre("\"recording\"", "\"idle\""));
  EXPECT_THAT(h.fakes.read(&testing::FakePorts::tones), ElementsAre("start", "error"));
}

TEST(DictationTest, BeepsOffPlaysNothingButRecordsTheSame) {
  Settings s = DictationHarness::quiet_settings();
  s.beeps = false;
  DictationHarness h(s);
  h.hold_stop();
  h.dictation.on_hotkey(true);
  h.clock.advance(1s);
  h.dictation.on_hotkey(false);
  EXPECT_THAT(h.statuses(), ElementsAre("\"recording\"", "\"transcribing\""));
  EXPECT_TRUE(h.fakes.read(&testing::FakePorts::tones).empty());
}

TEST(DictationTest, ARecordingStopsItselfAfter295Seconds) {
  DictationHarness h;
  h.hold_stop();
  h.dictation.on_hotkey(true);
  ASSERT_TRUE(eventually([&] { return h.clock.sleepers() == 1; }));
  h.clock.advance(294s);
  // Stopped early, or the limit's wait has seen the new time and waits on.
  const auto looked = h.clock.looks();
  ASSERT_TRUE(eventually([&] {
    return h.core.core.read_status() != DictationStatus::recording || h.clock.looks() >= looked + 2;
  }));
  EXPECT_EQ(h.core.core.read_status(), DictationStatus::recording);
  h.clock.advance(1s);
  EXPECT_TRUE(
      eventually([&] { return h.core.core.read_status() == DictationStatus::transcribing; }));
}

TEST(DictationTest, AnOldDictationsLimitNeverStopsANewerOne) {
  DictationHarness h;
  h.fakes.recording = testing::flat_recording(0.1, 0.5f);  // skipped: over at once
  h.dictation.on_hotkey(true);
  ASSERT_TRUE(eventually([&] { return h.clock.sleepers() == 1; }));
  h.clock.advance(100s);
  h.dictation.on_hotkey(true);
  ASSERT_TRUE(eventually([&] { return h.core.core.read_status() == DictationStatus::idle; }));
  h.clock.advance(100s);
  h.dictation.on_hotkey(true);  // the second dictation starts at 200 s
  ASSERT_TRUE(eventually([&] { return h.clock.sleepers() >= 2; }));
  h.clock.advance(100s);  // 300 s: past the first one's limit, 100 s into the second
  // The first dictation's task ends once its limit has passed; a stop it asked for would have
  // started a finish, which ends only once the status has left "recording".
  ASSERT_TRUE(eventually([&] { return h.dictation.tasks_running() == 1; }));
  EXPECT_EQ(h.core.core.read_status(), DictationStatus::recording);
  EXPECT_EQ(h.core.core.generation(), 2u);
}

// A quick tap whose stop reaches the recorder before its start did left the microphone open
// with nobody dictating, until the next tap.
TEST(DictationTest, AStopAskedForBeforeTheStartOpenedStillClosesTheMicrophone) {
  DictationHarness h;
  std::promise<void> opening;
  {
    std::lock_guard lock(h.fakes.mu);
    h.fakes.start_gate = opening.get_future().share();
  }
  h.dictation.on_hotkey(true);
  h.clock.advance(100ms);
  h.dictation.on_hotkey(false);
  h.clock.advance(300ms);
  h.dictation.on_hotkey(true);        // the second tap, while the microphone is still opening
  std::this_thread::sleep_for(20ms);  // room for a stop that doesn't wait to run first
  opening.set_value();
  ASSERT_TRUE(eventually([&] {
    return h.core.core.read_status() == DictationStatus::idle &&
           h.fakes.read(&FakePorts::recorder_stops) == 1;
  }));
  EXPECT_EQ(h.fakes.read(&FakePorts::recorder_starts), 1);
  EXPECT_FALSE(h.fakes.read(&FakePorts::mic_open));
}

// Taps, holds and releases at random, with every recorder call taking a while as on a loaded
// machine: once the dictation has settled, the microphone is closed.
TEST(DictationTest, TheMicrophoneIsOpenOnlyWhileADictationRecords) {
  std::mt19937 random(14);
  const std::chrono::milliseconds gaps[] = {50ms, 150ms, 320ms, 420ms, 1200ms};
  for (int round = 0; round < 40; ++round) {
    DictationHarness h;
    auto calls = std::make_shared<std::atomic<unsigned>>(round);
    {
      std::lock_guard lock(h.fakes.mu);
      h.fakes.recorder_delay = [calls] {
        std::this_thread::sleep_for(std::chrono::microseconds((*calls)++ * 2903 % 6000));
      };
    }
    bool pressed = false;
    for (int event = 0; event < 8; ++event) {
      h.clock.advance(gaps[random() % std::size(gaps)]);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      pressed = !pressed;
      h.dictation.on_hotkey(pressed);
    }
    if (h.core.core.read_status() == DictationStatus::recording) {
      h.clock.advance(1s);
      h.dictation.on_hotkey(true);
    }
    // Settled: idle, and every start and stop asked for has reached the recorder.
    ASSERT_TRUE(eventually([&] {
      const auto statuses = h.statuses();
      const auto asked = [&](const char* status) {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
      };
      return h.core.core.read_status() == DictationStatus::idle &&
             h.fakes.read(&FakePorts::recorder_starts) == asked("\"recording\"") &&
             h.fakes.read(&FakePorts::recorder_stops) == asked("\"transcribing\"");
    })) << "round "
        << round;
    EXPECT_FALSE(h.fakes.read(&FakePorts::mic_open)) << "round " << round;
  }
}

// The captions window, not only the log, says when the live captions can't connect, and the
// dictation goes on recording.
TEST(DictationTest, LiveCaptionsThatCantConnectSaySoInTheCaptionsWindow) {
  Settings s;
  s.live_captions = true;
  s.server_url = "http://127.0.0.1:1";  // nothing listens there: refused at once
  DictationHarness h(s);
  h.hold_stop();
  h.dictation.on_hotkey(true);
  const std::string said = fmt::format(R"({{"note":"{}"}})", kCaptionsUnavailable);
  ASSERT_TRUE(eventually([&] {
    h.desk.run_posted();
    return !h.core.events.payloads("overlay").empty() &&
           h.core.events.payloads("overlay").back() == said;
  }));
  EXPECT_EQ(h.core.events.payloads("overlay").front(),
            R"({"committed":"","state":"recording","tentative":""})");
  EXPECT_TRUE(h.desk.overlay->visible);
  EXPECT_EQ(h.core.core.read_status(), DictationStatus::recording);
}

// A dictation too short or silent to send shows that nothing was heard, captions on or off,
// then the card goes by itself.
TEST(DictationTest, ASilentDictationSaysSoInTheCaptionsWindowThenHides) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "with live captions" : "without live captions");
    Settings s = DictationHarness::quiet_settings();
    s.live_captions = live;
    s.server_url = "http://127.0.0.1:1";
    DictationHarness h(s);
    h.fakes.recording = testing::flat_recording(2.0, 0.0f);
    h.dictation.on_hotkey(true);
    ASSERT_TRUE(eventually([&] { return h.fakes.read(&FakePorts::recorder_starts) == 1; }));
    h.clock.advance(1s);
    h.dictation.on_hotkey(false);
    const std::string said = fmt::format(
        R"({{"committed":"","note":"{}","state":"done","tentative":""}})", kNothingHeard);
    auto shown = [&] {
      h.desk.run_posted();
      auto sent = h.core.events.payloads("overlay");
      return std::find(sent.begin(), sent.end(), said) != sent.end() && h.desk.overlay->visible;
    };
    ASSERT_TRUE(eventually(shown));
    EXPECT_THAT(h.fakes.read(&FakePorts::tones), ElementsAre("start", "stop", "skipped"));
    ASSERT_TRUE(eventually([&] { return h.clock.sleepers() >= 1; }));
    h.clock.advance(Overlay::kNothingHeardDelay + Overlay::kFade);
    ASSERT_TRUE(eventually([&] {
      h.clock.advance(Overlay::kFade);
      h.desk.run_posted();
      return !h.desk.overlay->visible;
    }));
    EXPECT_EQ(h.core.events.payloads("overlay").back(), R"({"state":"hidden"})");
  }
}

}  // namespace
}  // namespace vesko

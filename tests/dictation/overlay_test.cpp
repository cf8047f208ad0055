// The captions card's life: placement at the start, the done form, the hide after it, and a
// newer dictation taking the window over from a card still on its way out.
#include "dictation/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation_fixture.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::EventLog;
using testing::eventually;
using testing::FakeDesk;

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() { desk.primary = testing::monitor("P", {0, 0, 1920, 1080}, {0, 40, 1920, 1040}); }

  std::vector<std::string> forms() { return events.payloads("overlay"); }

  // Moves the clock on once a hide waits on it.
  void advance_waiting(std::chrono::milliseconds d) {
    ASSERT_TRUE(eventually([&] { return clock.sleepers() > 0; }));
    clock.advance(d);
  }

  // The card's second form is "hidden", and the window goes once it has faded.
  void expect_hidden_after_second_form() {
    ASSERT_TRUE(eventually([&] { return forms().size() == 2; }));
    EXPECT_EQ(forms().back(), R"({"state":"hidden"})");
    advance_waiting(Overlay::kFade);
    ASSERT_TRUE(eventually([&] { return desk.pending() == 1; }));
    desk.run_posted();
    EXPECT_FALSE(desk.overlay->visible);
  }

  ManualClock clock;
  FakeDesk desk;
  EventLog events;
  Overlay overlay{desk, events, clock};
};

TEST_F(OverlayTest, StartPlacesTheCardUnderThePointerAndShowsItWithoutFocus) {
  desk.under_pointer = testing::monitor("A", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.0);
  desk.pill->visible = true;
  overlay.show_for_dictation();
  EXPECT_EQ(overlay.generation(), 1u);
  EXPECT_FALSE(desk.overlay->visible);  // nothing before the event loop runs it
  desk.run_posted();
  EXPECT_EQ(desk.overlay->at, std::pair(1920 + 890, 80));
  EXPECT_THAT(desk.overlay->calls, ElementsAre("show_no_activate"));
  EXPECT_THAT(forms(), ElementsAre(R"({"committed":"","state":"recording","tentative":""})"));
}

TEST_F(OverlayTest, WithoutAnyMonitorTheCardKeepsItsPlaceAndWithoutTheWindowNothingHappens) {
  desk.primary.reset();
  desk.overlay->at = {5, 6};
  overlay.show_for_dictation();
  desk.run_posted();
  EXPECT_EQ(desk.overlay->at, std::pair(5, 6));
  EXPECT_TRUE(desk.overlay->visible);

  desk.has_overlay = false;
  overlay.show_for_dictation();
  EXPECT_EQ(overlay.generation(), 1u);
  EXPECT_EQ(desk.pending(), 0u);
}

TEST_F(OverlayTest, DoneFormThenHiddenAfterTheDelayThenTheWindowHides) {
  const char* copied =
      R"({"committed":"Hello.","note":"Copied. Press Ctrl+V to paste it.","state":"done",)"
      R"("tentative":""})";
  struct Case {
    bool started;  // the card was up for the dictation (captions on)
    std::optional<std::string> notice;
    std::chrono::milliseconds delay;
    const char* done;
  } cases[] = {
      {true, std::nullopt, 900ms,
       R"({"committed":"Hello.","note":null,"state":"done","tentative":""})"},
      {true, std::string("Copied. Press Ctrl+V to paste it."), 4000ms, copied},
      // A text that waits on the clipboard is told although the card wasn't up.
      {false, std::string("Copied. Press Ctrl+V to paste it."), 4000ms, copied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    EventLog log;
    Overlay card(desk, log, clock);
    desk.overlay->visible = false;
    if (c.started) {
      card.show_for_dictation();
      desk.run_posted();
    }
    card.done("Hello.", c.notice);
    desk.run_posted();
    EXPECT_TRUE(desk.overlay->visible);
    const std::size_t shown = c.started ? 2 : 1;  // the start form, if any, and the done form
    advance_waiting(c.delay - 1ms);
    // Hidden early, or the wait has seen the new time and waits on.
    const auto looked = clock.looks();
    ASSERT_TRUE(
        eventually([&] { return log.count("overlay") > shown || clock.looks() >= looked + 2; }));
    EXPECT_EQ(log.count("overlay"), shown);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return log.count("overlay") == shown + 1; }));
    auto forms = log.payloads("overlay");
    EXPECT_EQ(forms[shown - 1], c.done);
    EXPECT_EQ(forms.back(), R"({"state":"hidden"})");
    advance_waiting(Overlay::kFade);
    ASSERT_TRUE(eventually([&] { return desk.pending() == 1; }))
        << c.delay.count() << " pending " << desk.pending() << " sleepers " << clock.sleepers();
    desk.run_posted();
    EXPECT_FALSE(desk.overlay->visible);
  }
}

// A failure is told where the user looks even when the card wasn't showing (captions off): the
// card comes up with the sentence alone and goes once it has had time to be read.
TEST_F(OverlayTest, AFailureShowsItsSentenceOnTheCardForSixSeconds) {
  overlay.failed("Transcription failed. Your recording was kept; you can send it again.");
  desk.run_posted();
  EXPECT_TRUE(desk.overlay->visible);
  EXPECT_THAT(desk.overlay->calls, ElementsAre("show_no_activate"));
  EXPECT_THAT(forms(), ElementsAre(R"({"committed":"","note":"Transcription failed. Your )"
                                   R"(recording was kept; you can send it again.","state":"done",)"
                                   R"("tentative":""})"));
  advance_waiting(Overlay::kFailedDelay);
  expect_hidden_after_second_form();
}

// A failure that kept its recording offers "Send again": only its button takes clicks, only
// while that form shows, and the card stays while the pointer is on the button.
TEST_F(OverlayTest, AKeptFailureTakesClicksOnItsButtonAndStaysWhileThePointerIsOnIt) {
  const platform::WindowArea button{120, 70, 96, 30};
  // Before any failure offers it, the card takes no clicks.
  desk.overlay->visible = true;
  overlay.set_clickable(button);
  EXPECT_FALSE(desk.overlay->clickable);

  overlay.failed("Transcription failed. Your recording was kept; you can send it again.",
                 "vesko-1766822400000");
  desk.run_posted();
  EXPECT_THAT(forms().back(), ::testing::HasSubstr(R"("resend":"vesko-1766822400000")"));
  overlay.set_clickable(button);
  ASSERT_TRUE(desk.overlay->clickable);
  EXPECT_EQ(desk.overlay->clickable->x, 120);
  EXPECT_EQ(desk.overlay->clickable->height, 30);

  overlay.hold(true);
  advance_waiting(Overlay::kFailedDelay);
  // Held: the hide waits, a moment at a time, and nothing goes.
  advance_waiting(Overlay::kFade);
  advance_waiting(Overlay::kFade);
  EXPECT_EQ(forms().size(), 1u);
  overlay.hold(false);
  advance_waiting(Overlay::kFade);
  advance_waiting(Overlay::kDoneDelay);
  expect_hidden_after_second_form();
  EXPECT_FALSE(desk.overlay->clickable) << "a hidden card takes no clicks";

  // A form that takes the window over takes none either, whatever the old page still says.
  overlay.failed("Again.", "vesko-2");
  desk.run_posted();
  overlay.set_clickable(button);
  overlay.show_for_dictation();
  desk.run_posted();
  EXPECT_FALSE(desk.overlay->clickable);
  overlay.set_clickable(button);
  EXPECT_FALSE(desk.overlay->clickable);
}

TEST_F(OverlayTest, NoTextHidesAtOnce) {
  overlay.show_for_dictation();
  desk.run_posted();
  overlay.done(std::nullopt, std::nullopt);
  expect_hidden_after_second_form();
}

TEST_F(OverlayTest, ANewerDictationKeepsTheWindow) {
  // Started 0.5 s after the done form: the old card never sends "hidden".
  overlay.show_for_dictation();
  desk.run_posted();
  overlay.done("one", std::nullopt);
  advance_waiting(500ms);
  overlay.show_for_dictation();
  desk.run_posted();
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  const auto sent = forms();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), R"({"state":"hidden"})"), 0);

  // Started during the fade: "hidden" went out, but the window stays for the new card.
  overlay.done("two", std::nullopt);
  advance_waiting(900ms);
  ASSERT_TRUE(eventually([&] { return forms().back() == R"({"state":"hidden"})"; }));
  overlay.show_for_dictation();
  advance_waiting(Overlay::kFade);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  desk.run_posted();
  EXPECT_TRUE(desk.overlay->visible);
}

TEST_F(OverlayTest, CaptionsGoOutAsTheyComeEvenAfterTheDoneForm) {
  overlay.captions("Hello", " wor");
  overlay.done("Hello world", std::nullopt);
  overlay.captions("Hello world", "");
  auto sent = forms();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], R"({"committed":"Hello","tentative":" wor"})");
  EXPECT_EQ(sent[2], R"({"committed":"Hello world","tentative":""})");
}

}  // namespace
}  // namespace vesko

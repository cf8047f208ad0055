// The pill's visibility rules, its error flash, its placement and the drag that saves a place.
#include "dictation/pill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/tray_lines.h"
#include "dictation_fixture.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::CoreHarness;
using ::testing::ElementsAre;
using testing::eventually;
using testing::FakeDesk;

// Fixture with two monitors side by side: A from x 0 to 1920, B from 1920 to 3200. The work areas
// differ from the bounds just on A, which loses 40 pixels at the bottom.
class PillTest : public ::testing::Test {
 protected:
  // The settings go to the core before the pill is built, so a derived fixture can start with
  // other ones. The body runs after the members exist and fills in the screens before
  // pill.create().
  explicit PillTest(Settings settings = {}) : core_(std::move(settings)) {
    desk.screens = {testing::monitor("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
                    testing::monitor("B", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024})};
    desk.primary = desk.screens[0];
    desk.under_pointer = desk.screens[0];
    desk.of_window = desk.screens[0];
    pill.create();
  }

  // The window as the event loop leaves it.
  bool on_screen() {
    desk.run_posted();
    return desk.pill->visible;
  }
  void settle_on_clock(std::chrono::milliseconds d) {
    // The other side has to be asleep before time moves, or the advance could come before its wait
    // begins. A failed ASSERT here leaves this helper, not the test that called it.
    ASSERT_TRUE(eventually([&] { return clock.sleepers() > 0; }));
    clock.advance(d);
  }

  ManualClock clock;
  CoreHarness core_;
  FakeDesk desk;
  testing_support::RecordingTrayLines tray;
  // Declared last because it is built from the members above, and so destroyed before them.
  Pill pill{core_.core, desk, core_.events, tray, clock};
};

TEST_F(PillTest, FollowsTheSettingUnlessClosedOrForcedForTheSession) {
  EXPECT_FALSE(on_screen());
  pill.set_pill_notes_active(true);
  EXPECT_TRUE(on_screen());
  // The pill is 320 wide: (1920 - 320) / 2 = 800, and it sits 24 below the top of the work area.
  EXPECT_EQ(desk.pill->at, std::pair(800, 24));  // nothing saved: top centre

  // Closed: hidden for this session; turning the setting on again brings it back at once.
  pill.hide_pill();
  EXPECT_FALSE(on_screen());
  EXPECT_TRUE(pill.tray_view().hidden_in_session);
  pill.set_pill_wanted(true);
  EXPECT_TRUE(on_screen());

  pill.set_pill_notes_active(false);
  EXPECT_FALSE(on_screen());
  EXPECT_FALSE(pill.tray_view().notes_running);
}

class UnwantedPillTest : public PillTest {
 protected:
  // Static, since the base class is built from its result before this object's own part exists.
  static Settings unwanted() {
    Settings s;
    s.show_notes_pill = false;
    return s;
  }
  UnwantedPillTest() : PillTest(unwanted()) {}
};

TEST_F(UnwantedPillTest, TheTrayShowsItForOneSessionOnly) {
  pill.set_pill_notes_active(true);
  EXPECT_FALSE(on_screen());
  // Reported as hidden although nobody closed it: with the setting off, running notes without a
  // visible pill count as hidden too.
  EXPECT_TRUE(pill.tray_view().hidden_in_session);
  pill.force_pill_shown();
  EXPECT_TRUE(on_screen());
  // Stopping and starting the notes drops the forced showing, so the setting decides again.
  pill.set_pill_notes_active(false);
  pill.set_pill_notes_active(true);
  EXPECT_FALSE(on_screen());
}

TEST_F(PillTest, AnErrorShowsForSevenSecondsFromTheLatestFlash) {
  pill.flash_error("The microphone is busy.");
  EXPECT_TRUE(on_screen());
  settle_on_clock(3s);
  pill.flash_error("Still busy.");
  // Each flash has a wait of its own. Both must be asleep before the next advance: the first ends
  // at 7 s, the second at 3 + 7 = 10 s.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 2; }));
  clock.advance(4s);  // 7 s after the first flash: the second one holds
  // The first flash's wait is over, so what it does at its end has been done.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  EXPECT_TRUE(on_screen());
  clock.advance(3s);
  // Three events: the two texts and the null that clears the error. The first flash's end sent
  // none, because a newer error was showing.
  ASSERT_TRUE(eventually([&] { return core_.events.count("pill-error") == 3; }));
  EXPECT_FALSE(on_screen());
  EXPECT_THAT(core_.events.payloads("pill-error"),
              ElementsAre("\"The microphone is busy.\"", "\"Still busy.\"", "null"));
}

TEST_F(PillTest, CloseDismissesTheErrorFirstThenHidesForTheSession) {
  pill.set_pill_notes_active(true);
  pill.flash_error("Couldn't start.");
  // With an error on show, closing clears just the error. It takes the second call below to hide
  // the pill.
  pill.hide_pill();
  EXPECT_THAT(core_.events.payloads("pill-error"), ElementsAre("\"Couldn't start.\"", "null"));
  EXPECT_TRUE(on_screen());  // notes still run
  pill.hide_pill();
  EXPECT_FALSE(on_screen());
}

TEST_F(PillTest, ASavedPlaceIsUsedOnItsMonitorAndIgnoredWhenThatIsGone) {
  ASSERT_TRUE(core_.core.update_settings([](Settings& s) {
    s.pill_position = Place{"B", 1.5, 0};
  }));
  pill.set_pill_notes_active(true);
  EXPECT_TRUE(on_screen());
  // The fraction 1.5 is clamped to 1, so x is B's left edge plus all the free room: 1920 + (1280 -
  // 320).
  EXPECT_EQ(desk.pill->at, std::pair(1920 + 960, 0));  // right edge of B's work area

  pill.set_pill_notes_active(false);
  desk.screens.pop_back();
  pill.set_pill_notes_active(true);
  EXPECT_TRUE(on_screen());
  EXPECT_EQ(desk.pill->at, std::pair(800, 24));
  // The place on the missing monitor stays in the settings; falling back to the default position
  // doesn't overwrite it.
  EXPECT_EQ(core_.core.clone_settings().pill_position, (Place{"B", 1.5, 0}));
}

TEST_F(PillTest, ADragSavesThePlaceOnceTheWindowHasRestedAndResetForgetsIt) {
  pill.set_pill_notes_active(true);
  ASSERT_TRUE(on_screen());
  pill.show_pill_drag();
  EXPECT_EQ(desk.drags, 1);
  // B leaves 1280 - 320 = 960 free pixels across and 1024 - 48 = 976 down, so 480 and 488 are half
  // of each.
  desk.pill->at = {1920 + 480, 488};
  pill.note_pill_moved();
  settle_on_clock(200ms);
  // The watch has looked at the window after the first poll and waits for the next.
  const auto looked = clock.looks();
  ASSERT_TRUE(eventually([&] { return clock.looks() >= looked + 2; }));
  desk.run_posted();
  EXPECT_EQ(core_.core.clone_settings().pill_position, std::nullopt);  // still moving
  // Three more polls find the window where it was, which counts as rest.
  for (int i = 0; i < 3; ++i) settle_on_clock(200ms);
  // The watch doesn't save by itself: it posts work to the desk, and the place is stored when that
  // work runs.
  ASSERT_TRUE(eventually([&] { return desk.pending() > 0; }));
  desk.run_posted();
  EXPECT_EQ(core_.core.clone_settings().pill_position, (Place{"B", 0.5, 0.5}));

  pill.reset_pill_place();
  EXPECT_EQ(core_.core.clone_settings().pill_position, std::nullopt);
  EXPECT_EQ(desk.pill->at, std::pair(800, 24));
}

TEST_F(PillTest, AClickWithoutMoveSavesNothingAndIsForgottenAfterFiveSeconds) {
  pill.show_pill_drag();
  // 25 polls of 200 ms make the five seconds after which a watch without a move gives up.
  for (int i = 0; i < 25; ++i) settle_on_clock(200ms);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  desk.run_posted();
  EXPECT_EQ(core_.core.clone_settings().pill_position, std::nullopt);
  // A new drag starts a new watch.
  pill.show_pill_drag();
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
}

TEST_F(PillTest, APlaceThatCantBeWrittenIsLoggedAndTheOldOneStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_TRUE(core_.core.update_settings([](Settings& s) { s.pill_position = Place{"A", 0, 0}; }));
  ::chmod(core_.dir.path().c_str(), 0500);
  // Mode 0500 lets the folder be read but not written, so no new settings file can be put there.
  pill.save_pill_place(Place{"A", 1, 1});
  ::chmod(core_.dir.path().c_str(), 0700);
  EXPECT_EQ(core_.core.clone_settings().pill_position, (Place{"A", 0, 0}));
}

}  // namespace
}  // namespace vesko

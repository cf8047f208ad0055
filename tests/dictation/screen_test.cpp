#include "dictation/screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesko {
namespace {

Monitor screen(std::optional<std::string> name, Rect bounds, Rect work, double scale = 1.0) {
  return {std::move(name), bounds, work, scale};
}

TEST(ScaledTest, TruncatesSaturatesAndTreatsNotANumberAsZero) {
  EXPECT_EQ(scaled(780, 1.25), 975);
  EXPECT_EQ(scaled(24, 1.5), 36);
  EXPECT_EQ(scaled(320, 1.33), 425);  // 425.6 truncated
  EXPECT_EQ(scaled(1, std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
  EXPECT_EQ(scaled(-1, std::numeric_limits<double>::infinity()), std::numeric_limits<int>::min());
  EXPECT_EQ(scaled(24, std::nan("")), 0);
}

TEST(OverlayOriginTest, CentredBelowTheTopAndLowerWhenThePillShows) {
  struct Case {
    Monitor m;
    bool pill;
    std::pair<int, int> at;
  } cases[] = {
      {screen("A", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}), false, {570, 56}},
      {screen("A", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}), true, {570, 112}},
      // Scale 1.5: the card is 1170 wide, 36 (or 120) below the work area's top.
      {screen("B", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1620}, 1.5), false, {1920 + 855, 36}},
      {screen("B", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1620}, 1.5), true, {1920 + 855, 120}},
      // A work area narrower than the card: the division truncates toward zero.
      {screen("C", {0, 0, 775, 600}, {0, 0, 775, 600}), false, {-2, 24}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_origin(c.m, c.pill), c.at) << c.m.bounds.x;
}

TEST(MonitorKeysTest, NamesUnnamedMonitorsBySizeAndNumbersTwinsFromTheLeft) {
  const std::vector<Monitor> monitors = {
      screen("DELL", {1920, 0, 1920, 1080}, {}),
      screen(std::nullopt, {0, 1080, 1280, 1024}, {}),
      screen("DELL", {0, 0, 1920, 1080}, {}),
      screen("LG", {3840, 0, 2560, 1440}, {}),
      // At the same x, the upper one comes first.
      screen("HP", {5000, 500, 800, 600}, {}),
      screen("HP", {5000, 0, 800, 600}, {}),
  };
  EXPECT_EQ(monitor_keys(monitors),
            (std::vector<std::string>{"DELL#2", "1280x1024", "DELL#1", "LG", "HP#2", "HP#1"}));
}

TEST(PillPlaceTest, SavedFractionsAreClampedAndRounded) {
  const Monitor m = screen("A", {0, 0, 1920, 1080}, {100, 40, 1820, 1040});
  struct Case {
    double fx, fy;
    std::pair<int, int> at;
  } cases[] = {
      {0.0, 0.0, {100, 40}},
      {1.5, 1.0, {100 + 1500, 40 + 992}},  // past the edge: at the right edge
      {0.5, 0.5, {100 + 750, 40 + 496}},
      {-3.0, std::nan(""), {100, 40}},
      {0.0003, 0.0, {100, 40}},  // 0.45 rounds down
      {0.001, 0.0, {102, 40}},   // 1.5 rounds away from zero
  };
  for (const auto& c : cases)
    EXPECT_EQ(saved_pill_origin({"A", c.fx, c.fy}, m), c.at) << c.fx << " " << c.fy;
}

TEST(PillPlaceTest, DefaultIsTopCentreOfTheWorkArea) {
  EXPECT_EQ(default_pill_origin(screen("A", {0, 0, 1920, 1080}, {0, 30, 1920, 1050})),
            std::pair(800, 54));
  EXPECT_EQ(default_pill_origin(screen("A", {0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2.0)),
            std::pair(1600, 48));
}

TEST(PillPlaceTest, RememberedOnTheMonitorHoldingItsCentre) {
  const std::vector<Monitor> monitors = {
      screen("A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}),
      screen("B", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}),
      screen("N", {3200, 0, 300, 1024}, {3200, 0, 300, 1024}),
  };
  auto a = pill_place_at(800, 496, 1.0, monitors);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->monitor, "A");
  EXPECT_DOUBLE_EQ(a->fx, 0.5);
  EXPECT_DOUBLE_EQ(a->fy, 0.5);

  // Left edge 1800 on A, but the centre (1960) lies on B: the fraction is clamped to 0.
  auto b = pill_place_at(1800, 0, 1.0, monitors);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->monitor, "B");
  EXPECT_DOUBLE_EQ(b->fx, 0.0);

  // A work area no wider than the pill gives 0.
  auto n = pill_place_at(3200, 100, 1.0, monitors);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->monitor, "N");
  EXPECT_DOUBLE_EQ(n->fx, 0.0);

  // The centre on no monitor: nothing to remember. Right and bottom edges are outside.
  EXPECT_FALSE(pill_place_at(-400, 0, 1.0, monitors));
  EXPECT_FALSE(pill_place_at(3500 - 160, 0, 1.0, monitors));
  EXPECT_FALSE(pill_place_at(0, 1080 - 24, 1.0, monitors));
}

}  // namespace
}  // namespace vesko

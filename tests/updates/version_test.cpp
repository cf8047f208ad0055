/*
 * Pins down how version texts are parsed and ordered, and how the release notes address is built
 * and opened. The table tests run each row through the code and print the row's text on failure,
 * so one bad row doesn't hide the others. Parsed versions feed the ordering test, which checks
 * each pair from both sides.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"

namespace vesko::updates {
namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A refused text
// yields a default version, so the calling loop goes on instead of reading an empty optional.
ParsedVersion parsed(std::string_view text) {
  auto v = parse_version_parts(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(ParsedVersion{});
}

TEST(VersionTest, ParsesTolerantTexts) {
  struct Case {
    std::string_view text;
    std::uint64_t epoch, major, minor, patch;
    // Not the same as having no pre-release parts: "1.0.0-" has none and still isn't a release.
    bool release;
    std::size_t parts;
  };
  // Missing numbers count as zero, leading "v"s are skipped, and text after "+" leaves no trace.
  // "rc10" gives two parts, "rc" and 10.
  for (const Case& c : {
           Case{"0.9.0", 0, 0, 9, 0, true, 0},
           Case{"v0.9.0", 0, 0, 9, 0, true, 0},
           Case{"vv0.9.0", 0, 0, 9, 0, true, 0},
           Case{" \t0.9.0\u3000", 0, 0, 9, 0, true, 0},
           Case{"0.9", 0, 0, 9, 0, true, 0},
           Case{"7", 0, 7, 0, 0, true, 0},
           Case{"2:0.1.0", 2, 0, 1, 0, true, 0},
           Case{"+3:1.2.3", 3, 1, 2, 3, true, 0},
           Case{"1.0.0+build5-x", 0, 1, 0, 0, true, 0},
           Case{"1.0.0-rc10", 0, 1, 0, 0, false, 2},
           Case{"1.0.0~beta.2", 0, 1, 0, 0, false, 2},
           Case{"1.0.0-", 0, 1, 0, 0, false, 0},
           Case{"18446744073709551615.0.0", 0, UINT64_MAX, 0, 0, true, 0},
       }) {
    ParsedVersion v = parsed(c.text);
    EXPECT_EQ(v.epoch, c.epoch) << c.text;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.release, c.release) << c.text;
    EXPECT_EQ(v.pre_release.size(), c.parts) << c.text;
  }
}

TEST(VersionTest, RefusesWhatIsNotAVersion) {
  // The long number is UINT64_MAX + 1 and is refused rather than clamped. A plus sign is accepted
  // before an epoch, as in "+3:1.2.3", but not inside "1.+2".
  for (std::string_view text : {"1.2.3.4", "1..2", "", "   ", "x1.2", ":1.2", "a:1.2", "1.2.", ".1",
                                "V1.2", "1.2a", "-1.0", "18446744073709551616.0.0", "1:", "1.+2"}) {
    EXPECT_FALSE(parse_version_parts(text)) << '"' << text << '"';
  }
}

TEST(VersionTest, PreReleaseIsCutIntoNumbersAndTexts) {
  ParsedVersion v = parsed("1.0.0-rc.12x99999999999999999999999");
  // ASSERT, since the indexing below would run past a shorter list.
  ASSERT_EQ(v.pre_release.size(), 4u);
  EXPECT_EQ(std::get<std::string>(v.pre_release[0]), "rc.");
  EXPECT_EQ(std::get<std::uint64_t>(v.pre_release[1]), 12u);
  EXPECT_EQ(std::get<std::string>(v.pre_release[2]), "x");
  // Unlike the main numbers, an oversized pre-release number is clamped to the maximum.
  EXPECT_EQ(std::get<std::uint64_t>(v.pre_release[3]), UINT64_MAX);
}

TEST(VersionTest, Ordering) {
  struct Case {
    std::string_view a, b;
    std::strong_ordering expected;
  };
  using O = std::strong_ordering;
  // A higher epoch beats any main number here, a pre-release number ranks above text, and a list
  // that is a prefix of another ranks lower. Text compares by character value, so "B" comes before
  // "a".
  for (const Case& c : {
           Case{"0.9", "0.9.0", O::equal},
           Case{"0.10.0", "0.9.0", O::greater},
           Case{"2:0.1.0", "9.9.9", O::greater},
           Case{"1.0.0-beta", "1.0.0", O::less},
           Case{"1.0.0+build5", "1.0.0", O::equal},
           Case{"1.0.0-rc2", "1.0.0-rc10", O::less},
           Case{"1.0.0-2", "1.0.0-rc", O::greater},
           Case{"1.0.0-rc", "1.0.0-rc1", O::less},
           Case{"1.0.0-rc", "1.0.0-rcx", O::less},
           Case{"1.0.0-B", "1.0.0-a", O::less},
           Case{"1.0.0-\xc3\xa9", "1.0.0-z", O::greater},
           Case{"1.0.0~1", "1.0.0-1", O::equal},
           Case{"1.2.3", "1.2.4", O::less},
       }) {
    EXPECT_EQ(compare_versions(parsed(c.a), parsed(c.b)), c.expected) << c.a << " vs " << c.b;
    // The ordering must read the same from the other side.
    EXPECT_EQ(compare_versions(parsed(c.b), parsed(c.a)), 0 <=> c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionTest, ReleaseNotesAddress) {
  const std::string page(release_notes_page());
  ASSERT_TRUE(page.ends_with("/download/releases/"));
  struct Case {
    std::optional<std::string> version;
    std::string expected;
  };
  // The version goes into the fragment as given, so "v0.9.0" yields "#vv0.9.0" and spaces stay. A
  // text that doesn't parse, such as "latest", falls back to the bare page.
  for (const Case& c : {Case{"0.9.0", page + "#v0.9.0"}, Case{"v0.9.0", page + "#vv0.9.0"},
                        Case{" 1.0 ", page + "#v 1.0 "}, Case{std::nullopt, page}, Case{"", page},
                        Case{"latest", page}}) {
    EXPECT_EQ(release_notes_url(c.version), c.expected) << c.version.value_or("null");
  }
}

TEST(VersionTest, OpeningTheReleaseNotesPassesTheOpenersFailureOn) {
  platform::FakeOpener opener;
  EXPECT_TRUE(open_release_notes(opener, std::string("0.9.0")));
  opener.error = "The system couldn't open it (error 3)";
  Status failed = open_release_notes(opener, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Opening " + std::string(release_notes_page()) +
                                ": The system couldn't open it (error 3)");
  // The failed attempt is recorded too, so the address reached the opener both times.
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[0], release_notes_url(std::string("0.9.0")));
}

}  // namespace
}  // namespace vesko::updates

/*
 * Exercises the two clean-up passes over the share folder, with a new temporary directory for each
 * test. One pass goes by the time before the dash in an entry's name, the other by the note number
 * behind it. A test lays out entries, runs a pass and compares the names left in the folder.
 */
#include "notes/share.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "base/log.h"
#include "notes_fixture.h"

namespace vesko::notes {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr std::int64_t kNow = 1'772'463'840'000;
constexpr std::int64_t kHour = 3'600'000;

class ShareTest : public ::testing::Test {
 protected:
  fs::path folder() const { return share_folder(dir.path()); }
  // The file sits one level down, so a pass able to remove only empty directories would leave the
  // entry in place.
  void entry(const std::string& name) {
    fs::create_directories(folder() / name / "inner");
    write_file(folder() / name / "inner" / "note.txt", "x");
  }
  static system_clock::time_point at(std::int64_t ms) {
    return system_clock::time_point(milliseconds(ms));
  }
  TempDir dir;
};

TEST_F(ShareTest, StartPassRemovesOnlyEntriesOlderThanADay) {
  std::string old_entry = fmt::format("{}-note3", kNow - 25 * kHour);
  std::string recent = fmt::format("{}-note3", kNow - 23 * kHour);
  // An entry exactly at the limit stays; it goes only once its age is greater than SHARE_KEEP_MS.
  std::string edge = fmt::format("{}-note4", kNow - SHARE_KEEP_MS);
  std::string tomorrow = fmt::format("{}-note5", kNow + 24 * kHour);
  // A leading plus is read as part of the number, and the text after the dash need not name a
  // note, so this one is removed.
  std::string plus_sign = fmt::format("+{}-x", kNow - 48 * kHour);
  std::string huge = "99999999999999999999999999999999999999999999-note1";  // beyond 128 bits
  for (const auto& n :
       {old_entry, recent, edge, tomorrow, plus_sign, huge, std::string("abc-note1"),
        std::string("12345"), std::string("-note1"), std::string("+-note1")})
    entry(n);

  sweep_old_share_entries(folder(), at(kNow));
  std::vector<std::string> expected = {"+-note1", "-note1", "12345", edge,
                                       recent,    tomorrow, huge,    "abc-note1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder()), expected);
}

TEST_F(ShareTest, StartPassBeforeNineteenSeventyRemovesNothing) {
  entry("0-note1");
  // The clock reads five seconds before 1970, so the entry stamped 0 lies in the future. Taken as
  // unsigned, -5000 would make it look ancient.
  sweep_old_share_entries(folder(), at(-5000));
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"0-note1"});
}

TEST_F(ShareTest, MissingFolderIsQuiet) {
  log::Capture logs;
  sweep_old_share_entries(dir / "nothing", at(kNow));
  EXPECT_EQ(sweep_share_files(dir / "nothing", {1}), 0u);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(ShareTest, DeletedNotesTakeTheirEntries) {
  for (const auto& n : {"100-note7", "200-note12", "300-note70", "400-note7.zip", "500-note-7",
                        "600-note+12", "700-note", "800-note99999999999999999999", "900-notes7"})
    entry(n);
  // The whole number must match, so 7 takes neither note70 nor note7.zip. A plus sign is accepted:
  // 600-note+12 goes with note 12.
  EXPECT_EQ(sweep_share_files(folder(), {7, 12}), 0u);
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"300-note70", "400-note7.zip", "500-note-7", "700-note",
                                      "800-note99999999999999999999", "900-notes7"}));
  EXPECT_EQ(sweep_share_files(folder(), {-7}), 0u);
  EXPECT_FALSE(fs::exists(folder() / "500-note-7"));
}

TEST_F(ShareTest, FailedRemovalsAreLoggedAndCounted) {
  fs::create_directories(folder());
  write_file(folder() / "100-note7", "a plain file, not an entry");
  log::Capture logs("vesko_lib::share=warn");
  EXPECT_EQ(sweep_share_files(folder(), {7}), 1u);
  EXPECT_TRUE(fs::exists(folder() / "100-note7"));
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message.rfind("share: deleting 100-note7: ", 0), 0u);

  // The stamp 100 is far past the limit, so this pass tries the same plain file and logs the
  // second warning.
  sweep_old_share_entries(folder(), at(kNow));
  EXPECT_EQ(logs.records().size(), 2u);
}

TEST_F(ShareTest, LinkedEntryGoesWithoutItsTarget) {
  fs::create_directories(folder());
  fs::create_directories(dir / "precious");
  write_file(dir / "precious" / "keep.txt", "x");
  fs::create_directory_symlink(dir / "precious", folder() / "100-note7");
  EXPECT_EQ(sweep_share_files(folder(), {7}), 0u);
  // symlink_status looks at the link itself. Plain exists would follow it and miss a link left
  // dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "100-note7")));
  EXPECT_TRUE(fs::exists(dir / "precious" / "keep.txt"));
}

}  // namespace
}  // namespace vesko::notes

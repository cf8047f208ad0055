// The pieces of importing one file that need no run: the fingerprint, titles from file names
// and the sentences built from them.
#include <gtest/gtest.h>

#include "import/one_file.h"
#include "import_fixture.h"

namespace vesko::import::testing {
namespace {

TEST(ImportFileHash, CountsBytesAndRunsBothHashes) {
  testing_support::TempDir dir;
  struct Case {
    std::string bytes;
    const char* hash;
  };
  // The text is the byte count in hex, a dash, then 32 hex digits. An empty file is valid input
  // and has the count 0.
  const Case cases[] = {
      {"", "0-cbf29ce48422232584222325cbf29ce4"},
      {"abc", "3-e71fa2190541574be291b5ba0e80b6e3"},
  };
  for (const Case& c : cases) {
    write_file(dir / "f", c.bytes);
    auto hash = import_file_hash(dir / "f");
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, c.hash);
  }
  // More than one read's worth: the same bytes give the same text, one byte more another.
  std::string big(3 * 1'048'576 + 17, 'x');
  // 3 * 1,048,576 + 17 bytes is 300011 in hex, the prefix expected below.
  write_file(dir / "big", big);
  write_file(dir / "copy", big);
  write_file(dir / "longer", big + "x");
  EXPECT_EQ(*import_file_hash(dir / "big"), *import_file_hash(dir / "copy"));
  EXPECT_TRUE(import_file_hash(dir / "big")->starts_with("300011-"));
  EXPECT_NE(*import_file_hash(dir / "big"), *import_file_hash(dir / "longer"));

  auto missing = import_file_hash(dir / "none");
  ASSERT_FALSE(missing);
  // The error is kept as an error code, not as a sentence, so callers can tell a missing file from
  // other failures.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(TitleFromFileName, KeepsWhatMeansSomething) {
  struct Case {
    const char* name;
    const char* title;
  };
  // Underscores, hyphens and inner dots become spaces, and dates and general recording words are
  // dropped. A copy number such as "(2)" goes while "(draft)" stays. When nothing is left the
  // title is empty, as for "New Recording 12.m4a"; "q3" is short but kept.
  const Case cases[] = {
      {"Zoom Meeting 2024-03-05 14.30.mp4", ""},
      {"Project_kickoff-notes.m4a", "Project kickoff notes"},
      {"Interview with Dana.transcript.txt", "Interview with Dana"},
      {"REC_20240105_093000.wav", ""},
      {"Team sync (2).mp3", "Team sync"},
      {"Team sync (draft).mp3", "Team sync (draft)"},
      {"q3.mp3", "q3"},
      {"rec20240105.mp3", ""},
      {"Budget_Recording.mp4", "Budget"},
      {"Standup-Meeting Recording.mp4", "Standup"},
      {"a.b.c.txt", "a b c"},
      {".hidden", ""},
      {"New Recording 12.m4a", ""},
      {"Ünïcode_Änderung.txt", "Ünïcode Änderung"},
      {"noextension", "noextension"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_from_file_name(c.name), c.title) << c.name;

  // 250 letters are cut to 200.
  const std::string long_name = std::string(250, 'k') + ".txt";
  EXPECT_EQ(title_from_file_name(long_name), std::string(200, 'k'));
}

TEST(ImportSentences, QuoteTheEarlierTitleAndTellTheCut) {
  // The title is trimmed before it is quoted; one made of blanks gets the wording without a title.
  EXPECT_EQ(already_imported_text("  Kickoff "), "Already imported as \u201cKickoff\u201d.");
  EXPECT_EQ(already_imported_text(" "), "Already imported as an earlier note.");
  // Seconds are told as hours: 21,600 / 3,600 = 6 and 14,400 / 3,600 = 4. Without a known length
  // the sentence names only the part that was kept.
  EXPECT_EQ(cut_recording_notice(21'600, 14'400),
            "This recording is 6 hours; only the first 4 hours of it were imported. The "
            "original file is untouched.");
  EXPECT_EQ(cut_recording_notice(std::nullopt, 14'400),
            "This recording is longer than a note holds; only the first 4 hours of it were "
            "imported. The original file is untouched.");
}

}  // namespace
}  // namespace vesko::import::testing

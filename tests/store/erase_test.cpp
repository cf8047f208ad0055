/*
 * Checks which files go when dictations or notes are deleted, on real files in a temporary folder.
 * Clips are .wav and .txt pairs whose name carries a time stamp: write_clip_files makes them,
 * list_clips reads the stamps back, and delete_clips_of_entries picks its victims by a row's own
 * path, by nearest time and equal text, or by a sweep. Note files are deleted only when they lie
 * directly in the notes folder. A file already gone counts as deleted; one that stays is counted
 * for the caller.
 */
#include "store/erase.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "store_fixture.h"

namespace vesko::store {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Shared by the tests that use step_clock, so a test that checks exact stamps sets it first. The
// clock steps before it answers: from 1,700,000,000,000 the first stamp is 1,700,000,001,000.
std::int64_t fake_now = 0;
std::int64_t step_clock() {
  return fake_now += 1000;
}

// Stands in for the encoder: the four-letter mark is what the test looks for, followed by the low
// byte of the sample count.
Result<std::vector<std::uint8_t>> fake_wav(const ClipAudio& clip) {
  std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F'};
  bytes.push_back(static_cast<std::uint8_t>(clip.samples.size() & 0xff));
  return bytes;
}

class ClipsTest : public ::testing::Test {
 protected:
  ClipsTest() : folder(dir / "recordings") { fs::create_directories(folder); }

  // A clip file pair as the dictation save writes it.
  void clip(std::int64_t stamp, std::string_view text, std::string_view tail = "\n") {
    // Thirteen digits with leading zeros make names sort by time as text: stamp 5 gives
    // vesko-0000000000005.
    std::string stem = fmt::format("vesko-{:013}", stamp);
    write_file(folder + "/" + stem + ".wav", "RIFF");
    // The dictated text starts after the blank line. The tail is a parameter because pairing
    // compares this text with the row's, and the final newline matters there.
    write_file(folder + "/" + stem + ".txt",
               "source: test\nseconds: 1.0\n\n" + std::string(text) + std::string(tail));
  }

  std::vector<std::int64_t> stamps() {
    std::vector<std::int64_t> out;
    for (const auto& c : list_clips(folder)) out.push_back(c.stamp);
    return out;
  }

  // Declared before folder, which is built from it in the constructor.
  TempDir dir;
  std::string folder;
};

// A row without a clip path of its own, so its clip can only be found by time and text.
DeletedEntry row(std::int64_t ms, std::string text) {
  return DeletedEntry{ms, std::move(text), std::nullopt};
}

TEST_F(ClipsTest, SavingWritesBothFilesAndKeepsTheNewestTen) {
  fake_now = 1'700'000'000'000;
  // 24,000 samples at 16,000 a second give the 1.5 seconds expected in the text file.
  std::vector<float> samples(24000, 0.0f);
  ClipAudio audio{samples, 16000};
  auto first = write_clip_files(folder, audio, "hello\nworld", "hotkey", fake_wav, step_clock);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, folder + "/vesko-1700000001000.wav");
  EXPECT_EQ(read_file(folder + "/vesko-1700000001000.txt"),
            "source: hotkey\nseconds: 1.5\n\nhello\nworld\n");
  EXPECT_EQ(read_file(*first).substr(0, 4), "RIFF");

  // With the first clip this makes eleven, one over the limit, so the stamp ending in 1000 goes
  // and the one ending in 2000 becomes the oldest.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(write_clip_files(folder, audio, "again", "hotkey", fake_wav, step_clock).ok());
  auto kept = stamps();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), 1'700'000'002'000);  // the first clip's two files went
  EXPECT_FALSE(fs::exists(folder + "/vesko-1700000001000.txt"));

  // A stray name after the prefix sorts after every stamp: it counts among the ten and stays.
  write_file(folder + "/vesko-stray.wav", "x");
  ASSERT_TRUE(write_clip_files(folder, audio, "more", "hotkey", fake_wav, step_clock).ok());
  // Ten stamped clips, the stray and the new one make twelve names. The two oldest stamped clips
  // go, which leaves nine with a stamp beside the stray.
  EXPECT_EQ(stamps().size(), 9u);
  EXPECT_TRUE(fs::exists(folder + "/vesko-stray.wav"));
}

TEST_F(ClipsTest, SavingFailsAsAWhole) {
  std::vector<float> samples(10, 0.0f);
  auto refuse = [](const ClipAudio&) -> Result<std::vector<std::uint8_t>> {
    return err("The clip could not be encoded.");
  };
  auto r = write_clip_files(folder, ClipAudio{samples, 16000}, "x", "s", refuse, step_clock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The clip could not be encoded.");
  EXPECT_TRUE(list_clips(folder).empty());
  // A negative stamp makes the save fail even though the encoder works. The plus sign turns the
  // lambda into a plain function pointer.
  auto before_1970 = [] { return std::int64_t{-5}; };
  EXPECT_FALSE(
      write_clip_files(folder, ClipAudio{samples, 16000}, "x", "s", fake_wav, +before_1970).ok());
}

TEST_F(ClipsTest, ListingTakesOnlyStampedNames) {
  // A sign before the digits is accepted. Names with no digits, with letters after them or with a
  // number too large for 64 bits are passed over, as are other prefixes and endings.
  for (const char* name : {"vesko-0000000000123.wav", "vesko-+5.wav", "vesko--7.wav", "vesko-.wav",
                           "vesko-+.wav", "vesko-12a.wav", "vesko-99999999999999999999.wav",
                           "other-1.wav", "vesko-1.txt", "vesko-1.wav.bak"})
    write_file(folder + "/" + name, "");
  auto clips = list_clips(folder);
  std::vector<std::string> stems;
  for (const auto& c : clips) stems.push_back(c.stem + "=" + std::to_string(c.stamp));
  // The order is that of the names, not of the stamps: '+' sorts before '-', and both before the
  // digits, so 5 comes ahead of -7.
  EXPECT_EQ(stems,
            (std::vector<std::string>{"vesko-+5=5", "vesko--7=-7", "vesko-0000000000123=123"}));
  EXPECT_EQ(count_clips_before(folder, 6), 2u);
  EXPECT_EQ(count_clips_before(folder, std::nullopt), 3u);
  EXPECT_TRUE(list_clips(dir / "missing").empty());
}

TEST_F(ClipsTest, PairingByTimeAndText) {
  const std::int64_t t = 1'700'000'000'000;
  clip(t + 10'000, "same words");
  clip(t + 40'000, "same words");
  clip(t + 100'000, "at the edge");  // 60,000 ms from its row
  clip(t + 200'000, "too far");      // 60,001 ms from its row
  clip(t + 300'000, "edited");
  clip(t + 400'000, "no final newline", "");
  clip(t + 500'000, "two final newlines", "\n\n");
  clip(t + 600'000, "kept");

  std::vector<DeletedEntry> rows = {
      row(t, "same words"),
      row(t, "same words"),  // pairs with the other clip of the same text
      row(t + 40'000, "at the edge"),
      row(t + 260'001, "too far"),
      row(t + 300'000, "edited, as the user changed it"),
      row(t + 400'000, "no final newline"),
      row(t + 500'000, "two final newlines"),
      row(t + 600'000, "kept"),
  };
  std::vector<std::string> kept = {folder + "/vesko-1700000600000.wav"};
  auto r = delete_clips_of_entries(folder, rows, kept, ClipSweep{});
  // Four clips are deleted by pairing here, yet recordings stays 0: it counts what a sweep
  // removes.
  EXPECT_EQ(r.recordings, 0u);
  EXPECT_EQ(r.files_left, 0u);
  // What stays: the clip one millisecond past the 60,000 ms window, the one whose row text was
  // changed, the one that still ends in a newline after a single one is dropped, and the one on
  // the kept list, although its row matches exactly.
  EXPECT_EQ(stamps(),
            (std::vector<std::int64_t>{t + 200'000, t + 300'000, t + 500'000, t + 600'000}));
}

TEST_F(ClipsTest, TheNearestClipWins) {
  const std::int64_t t = 1'700'000'000'000;
  // Both clips lie within the window and hold the same text, so only the distance, 10 s against 40
  // s, decides.
  clip(t + 40'000, "same");
  clip(t + 10'000, "same");
  delete_clips_of_entries(folder, {row(t, "same")}, {}, ClipSweep{});
  EXPECT_EQ(stamps(), (std::vector<std::int64_t>{t + 40'000}));
}

TEST_F(ClipsTest, RowsThatNameTheirClip) {
  clip(1, "a");
  clip(2, "b");
  // The text differs from the clip's, so the path alone leads to the deletion. The second row
  // matches clip 2 in both time and text, but names a file in another folder, and clip 2 stays.
  DeletedEntry own{999, "whatever", folder + "/vesko-0000000000001.wav"};
  DeletedEntry elsewhere{2, "b", dir / "elsewhere/vesko-0000000000002.wav"};
  auto r = delete_clips_of_entries(folder, {own, elsewhere}, {}, ClipSweep{});
  EXPECT_EQ(r.files_left, 0u);
  EXPECT_EQ(stamps(), (std::vector<std::int64_t>{2}));  // a named path is never paired
}

TEST_F(ClipsTest, Sweeps) {
  clip(100, "a");
  clip(200, "b");
  clip(300, "c");
  write_file(folder + "/vesko-letters.wav", "");
  // A default sweep removes nothing by itself; with no rows either, the three clips stay.
  auto by_ids = delete_clips_of_entries(folder, {}, {}, ClipSweep{});
  EXPECT_EQ(by_ids.recordings, 0u);
  EXPECT_EQ(stamps().size(), 3u);

  auto before = delete_clips_of_entries(folder, {}, {}, ClipSweep{ClipSweep::before, 250});
  EXPECT_EQ(before.recordings, 2u);
  EXPECT_EQ(stamps(), (std::vector<std::int64_t>{300}));

  // The 0 is not used as a cut-off in this mode, or the clip at 300 would stay. The name without a
  // stamp is outside every sweep.
  auto all = delete_clips_of_entries(folder, {}, {}, ClipSweep{ClipSweep::all, 0});
  EXPECT_EQ(all.recordings, 1u);
  EXPECT_TRUE(stamps().empty());
  EXPECT_TRUE(fs::exists(folder + "/vesko-letters.wav"));
}

TEST_F(ClipsTest, AFileThatCannotBeRemovedIsCountedAndLogged) {
  clip(5, "x");
  fs::remove(folder + "/vesko-0000000000005.txt");  // already gone: counts as removed
  // A folder with something in it can't be removed as a file, whatever rights the test runs with,
  // which makes the failure dependable.
  fs::create_directories(folder + "/vesko-0000000000006.wav/inside");
  log::Capture capture("vesko_lib::erase=warn");
  EXPECT_EQ(delete_clip(folder, "vesko-0000000000005"), 0u);
  EXPECT_EQ(delete_clip(folder, "vesko-0000000000006"), 1u);
  auto records = capture.records();
  // One record for two calls: the .txt files that were already gone log nothing.
  ASSERT_EQ(records.size(), 1u);
  // Only the start of the message is compared, since the system's own error text follows it.
  EXPECT_EQ(records[0].message.rfind("deleting " + folder + "/vesko-0000000000006.wav: ", 0), 0u);
}

class NoteFilesTest : public ::testing::Test {
 protected:
  NoteFilesTest() : notes(dir / "Vesko Notes") {
    fs::create_directories(notes + "/sub");
    fs::create_directories(dir / "other");
  }
  // Returns the path it wrote, so the tables below can create a file in the same place where they
  // name it.
  std::string file(const std::string& path) {
    write_file(path, "x");
    return path;
  }
  TempDir dir;
  std::string notes;
};

TEST_F(NoteFilesTest, OnlyFilesDirectlyInTheNotesFolderAreDeleted) {
  // The link shows that the folder is compared by where it leads, not by its spelling.
  fs::create_directory_symlink(notes, dir / "link");
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::string path;
    bool want;
    bool stays;
  } cases[] = {
      {"in the folder", notes, file(notes + "/a.wav"), true, false},
      {"through a link to the folder", dir / "link", file(notes + "/b.wav"), true, false},
      {"in a sub-folder", notes, file(notes + "/sub/c.wav"), false, true},
      {"outside", notes, file(dir / "other/d.wav"), false, true},
      {"climbing out", notes, file(dir / "other/e.wav"), false, true},
      {"no notes folder", std::nullopt, file(notes + "/f.wav"), false, true},
      {"already gone", notes, notes + "/missing.wav", true, false},
  };
  // Set afterwards because file() made e.wav under its plain path. This spelling begins with the
  // notes folder but leads out of it, so comparing prefixes would wrongly accept it. The index
  // must follow the row if the table's order changes.
  cases[4].path = notes + "/../other/e.wav";
  for (const auto& c : cases) {
    EXPECT_EQ(erase_checked(c.folder, c.path), c.want) << c.name;
    EXPECT_EQ(fs::exists(c.path), c.stays) << c.name;
  }
  log::Capture capture("vesko_lib::erase=warn");
  erase_checked(notes, dir / "other/d.wav");
  EXPECT_TRUE(
      capture.contains("not deleting " + (dir / "other/d.wav") + ": it isn't in the notes folder"));
}

TEST_F(NoteFilesTest, DeletedNotesHandBackTheirGoneRecordings) {
  std::vector<DeletedNote> rows = {
      {1, file(notes + "/one.wav"), file(notes + "/one.md"), std::nullopt},
      {2, file(dir / "other/two.wav"), std::nullopt, std::nullopt},
      {3, std::nullopt, notes + "/three.md", std::nullopt},
  };
  std::vector<std::int64_t> swept;
  // The callback receives the id of each deleted note, including note 2, whose recording stays,
  // and the number it returns is added to files_left.
  auto r = delete_paths_in_notes_folder(rows, notes, [&](const std::vector<std::int64_t>& ids) {
    swept = ids;
    return std::uint64_t{2};
  });
  // two.wav is not listed because it still exists. three.md was never written and counts as gone,
  // so it adds nothing to files_left.
  EXPECT_EQ(r.audio_gone, (std::vector<std::string>{notes + "/one.wav"}));
  EXPECT_EQ(r.files_left, 3u);  // two.wav, and the two share files
  EXPECT_EQ(swept, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(notes + "/one.md"));
  EXPECT_TRUE(fs::exists(dir / "other/two.wav"));
  // On this second run the files of note 1 are already gone and count as deleted; only two.wav is
  // refused again.
  EXPECT_EQ(delete_paths_in_notes_folder(rows, notes).files_left, 1u);  // no share folder
}

TEST(DeleteFileLogged, MissingCountsAsGone) {
  TempDir dir;
  write_file(dir / "f", "x");
  EXPECT_TRUE(delete_file_logged(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(delete_file_logged(dir / "f"));
}

}  // namespace
}  // namespace vesko::store

/*
 * Checks the file side of notes: turning titles into file names, finding a free path, deciding
 * whether a path lies inside the notes folder, and adding a new session's row to the library. Name
 * and length rules are tables of input and expected text. Path rules run against real files and
 * links in a folder private to the test, because they depend on what the file system holds. The
 * library tests also watch the emitter, since a row that was added must be announced and a failed
 * one must not.
 */
#include "notes/note_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notes_fixture.h"
#include "store/library.h"

namespace vesko::notes {
namespace {

using namespace testing;

// The stems hold a local time, so the zone must be UTC for kFriday to read 14.05.
class NoteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { use_utc(); }
};

// Characters that file names can't hold become dashes, and leading dots go so the file isn't
// hidden. A title with nothing left becomes "Notes". In "  . dotted" the space after the dot
// stays, hence two spaces after the time.
TEST_F(NoteFilesTest, StemsCleanTheTitle) {
  struct Case {
    std::string title;
    std::string stem;
  } cases[] = {
      {"Q3: plan/budget?", "2025-03-07 14.05 Q3- plan-budget-"},
      {"...hidden", "2025-03-07 14.05 hidden"},
      {"   ", "2025-03-07 14.05 Notes"},
      {"....", "2025-03-07 14.05 Notes"},
      {"", "2025-03-07 14.05 Notes"},
      {"a\"b*c<d>e\\f|g", "2025-03-07 14.05 a-b-c-d-e-f-g"},
      {"tab\there\x7f", "2025-03-07 14.05 tab here"},
      {"  . dotted", "2025-03-07 14.05  dotted"},
      {"Größe ärger", "2025-03-07 14.05 Größe ärger"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_file_stem(kFriday, c.title), c.stem) << c.title;
}

TEST_F(NoteFilesTest, StemKeepsSixtyCharactersThenTrims) {
  // The first 60 characters are the 59 letters and the space. The space is trimmed after the cut,
  // so the stem doesn't end in one.
  std::string title = std::string(59, 'x') + " " + std::string(20, 'y');  // 80 characters
  EXPECT_EQ(note_file_stem(kFriday, title), "2025-03-07 14.05 " + std::string(59, 'x'));
  // Counted in characters: sixty two-byte letters stay whole.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "é";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "é";
  EXPECT_EQ(sanitize_file_name_chars(wide), sixty);
}

TEST_F(NoteFilesTest, UniquePathCountsPastTakenNames) {
  TempDir dir;
  EXPECT_EQ(unique_file_path(dir.path(), "X", "wav"), dir / "X.wav");
  // Taken names are counted from 2, and both are taken here, so 3 is next. The extension is part
  // of the name: X.md is free although X.wav exists.
  write_file(dir / "X.wav", "");
  write_file(dir / "X (2).wav", "");
  EXPECT_EQ(unique_file_path(dir.path(), "X", "wav"), dir / "X (3).wav");
  EXPECT_EQ(unique_file_path(dir.path(), "X", "md"), dir / "X.md");
  // A dangling link still holds its name, so nothing is ever created through it.
  fs::create_symlink(dir / "elsewhere", dir / "Y.wav");
  EXPECT_EQ(unique_file_path(dir.path(), "Y", "wav"), dir / "Y (2).wav");
}

TEST_F(NoteFilesTest, FormatLength) {
  struct Case {
    double seconds;
    std::string text;
  } cases[] = {
      {89, "1 minute"},     {3570, "1 hour"},
      {5400, "90 minutes"}, {7200, "2 hours"},
      {20, "0 minutes"},    {0, "0 minutes"},
      {30, "1 minute"},  // half a minute rounds away from zero
      {-500, "0 minutes"},  {std::nan(""), "0 minutes"},
      {10800, "3 hours"},   {7260, "121 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_length(c.seconds), c.text) << c.seconds;
  // Infinity has no sensible length, so it must merely return some text.
  EXPECT_FALSE(format_length(std::numeric_limits<double>::infinity()).empty());
}

TEST_F(NoteFilesTest, PathInFolderRefusesWaysOut) {
  TempDir dir;
  fs::path notes = dir / "Vesko Notes";
  fs::create_directories(notes / "sub");
  write_file(notes / "a.wav", "RIFF");
  write_file(notes / "sub" / "b.wav", "RIFF");
  write_file(dir / "outside.wav", "RIFF");
  // The link lies in the folder but its target doesn't; the target decides.
  fs::create_symlink(dir / "outside.wav", notes / "link.wav");

  EXPECT_EQ(path_in_folder(notes / "a.wav", notes), fs::canonical(notes / "a.wav"));
  // Dots in a path are no reason to refuse it: this one leaves sub but stays in the folder, and
  // the answer is the resolved path.
  EXPECT_EQ(path_in_folder(notes / "sub" / ".." / "a.wav", notes), fs::canonical(notes / "a.wav"));
  EXPECT_TRUE(path_in_folder(notes / "sub" / "b.wav", notes));
  EXPECT_FALSE(path_in_folder(notes / ".." / "outside.wav", notes));
  EXPECT_FALSE(path_in_folder(notes / "link.wav", notes));
  // The folder itself and a folder inside it are refused too, as the answer must be a file.
  EXPECT_FALSE(path_in_folder(notes, notes));
  EXPECT_FALSE(path_in_folder(notes / "sub", notes));
  EXPECT_FALSE(path_in_folder(notes / "missing.wav", notes));
  EXPECT_FALSE(path_in_folder(notes / "a.wav", dir / "no such folder"));
  // A sibling whose name begins with the folder's is not inside it.
  fs::create_directories(dir / "Vesko Notes2");
  write_file(dir / "Vesko Notes2" / "c.wav", "RIFF");
  EXPECT_FALSE(path_in_folder(dir / "Vesko Notes2" / "c.wav", notes));
}

TEST_F(NoteFilesTest, NotesFolderFromTheEnvironment) {
  // Stands in for the environment, so the test neither reads nor changes the real HOME.
  auto env = [](std::optional<std::string> home) {
    return [home](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    };
  };
  auto found = notes_folder(env("/home/ann"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, fs::path("/home/ann/Vesko Notes"));
  auto missing = notes_folder(env(std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("notes folder"), std::string::npos);
}

// Keeps event names in order and drops the payloads.
class CountingEmitter final : public shell::Emitter {
 public:
  void emit_raw(std::string_view name, unsigned, std::string) override { names.emplace_back(name); }
  std::vector<std::string> names;
};

TEST_F(NoteFilesTest, SessionRowIsAddedWithItsServiceSession) {
  TempDir dir;
  store::History history((dir / "history.db").string());
  CountingEmitter emitter;
  auto id = add_session_to_library(history, emitter, kFriday, "Standup", dir / "a.wav", "srv-1");
  ASSERT_TRUE(id);
  auto note = store::get_note(history, *id);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->title, "Standup");
  EXPECT_EQ((*note)->created_ms, kFriday);
  // The row starts out as a recording in progress: it already names its audio file but has no
  // transcript yet.
  EXPECT_EQ((*note)->state, NoteState::recording);
  EXPECT_EQ((*note)->audio_path, (dir / "a.wav").string());
  EXPECT_FALSE((*note)->transcript_path);
  EXPECT_EQ(emitter.names, std::vector<std::string>{"library-changed"});
}

// A library that can't be opened gives no id instead of throwing, and nothing is announced because
// nothing changed.
TEST_F(NoteFilesTest, SessionRowFailureIsNoneAndQuiet) {
  TempDir dir;
  // A folder where the database should be: it can't be opened.
  fs::create_directories(dir / "history.db");
  store::History history((dir / "history.db").string());
  CountingEmitter emitter;
  EXPECT_FALSE(add_session_to_library(history, emitter, kFriday, "x", dir / "a.wav", "s"));
  EXPECT_TRUE(emitter.names.empty());
}

}  // namespace
}  // namespace vesko::notes

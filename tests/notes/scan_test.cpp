/*
 * Exercises what happens to recordings left behind by an earlier run, using real files in a
 * temporary folder and a real history store. The first tests cover the parts alone: repairing a
 * WAV header, reading a title and time out of a file name, and turning that local time into UTC.
 * The Salvage tests then run the whole scan, which settles notes still marked as recording, adopts
 * files that have no note and lists open service sessions. What counts as left behind depends on
 * the start time handed to the scan, so fixtures set their times relative to it.
 */
#include "notes/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include "base/log.h"
#include "notes/scan_wav.h"
#include "notes/wav_file.h"
#include "notes_fixture.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/note_states.h"

namespace vesko::notes {
namespace {

using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

// A recording as the writer leaves it: the header of a file of `header_samples` samples,
// then `samples` samples of a tone, then `extra` stray bytes.
void write_recording(const fs::path& p, std::size_t samples, std::size_t header_samples,
                     std::size_t extra = 0) {
  std::vector<std::int16_t> tone(samples);
  // Swings between -900 and 900, so the body is not silence.
  for (std::size_t i = 0; i < samples; ++i) tone[i] = static_cast<std::int16_t>(i % 2 ? 900 : -900);
  auto bytes = encode_piece_wav(tone);
  // Only the header bytes come from this second file, so the size fields describe header_samples
  // while the body holds samples. With 0 the file looks like one whose sizes were not updated
  // after writing began.
  const auto header = encode_piece_wav(std::vector<std::int16_t>(header_samples));
  std::copy(header.begin(), header.begin() + kWavHeaderBytes, bytes.begin());
  bytes.insert(bytes.end(), extra, std::uint8_t{7});
  testing::write_file(p, std::string(bytes.begin(), bytes.end()));
}

// Reads a little-endian value. The step through unsigned char matters: where char is signed, a
// byte such as 0x80 would widen to 0xFFFFFF80 and spoil the higher bytes. The caller must make
// sure that four bytes exist at this offset.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// Sets access and modification time alike. A failed assertion here returns from this helper only,
// not from the calling test.
void set_mtime(const fs::path& p, std::time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(RepairWavHeader, BringsTheSizesUpToDateOnlyForOurRecordings) {
  TempDir dir;
  struct Case {
    const char* what;
    std::size_t samples, header_samples, extra;
    bool repaired;
    std::uint64_t want_samples;
  };
  const std::vector<Case> cases = {
      {"a header from the start of writing", 9'600'000, 0, 0, true, 9'600'000},
      {"a complete file", 32'000, 32'000, 0, false, 32'000},
      {"an odd trailing byte", 32'000, 32'000, 1, true, 32'000},
      {"sizes of an older flush", 48'000, 16'000, 0, true, 48'000},
  };
  // Each case overwrites the same path, so nothing carries over from the one before.
  for (const auto& c : cases) {
    const fs::path p = dir.path() / "r.wav";
    write_recording(p, c.samples, c.header_samples, c.extra);
    const auto before = read_text(p);
    auto got = repair_wav_header(p);
    ASSERT_TRUE(got) << c.what << ": " << got.error().text;
    EXPECT_EQ(got->repaired, c.repaired) << c.what;
    EXPECT_EQ(got->samples, c.want_samples) << c.what;
    const auto after = read_text(p);
    // A 44-byte header and two bytes per sample. In the odd-byte case 64,045 bytes go in and
    // 64,044 must remain, since half a sample cannot be kept.
    EXPECT_EQ(after.size(), 44 + 2 * c.want_samples) << c.what;
    // The RIFF size leaves out the first 8 bytes, and the data size at offset 40 leaves out the
    // whole header. For 32,000 samples these are 64,036 and 64,000.
    EXPECT_EQ(u32_at(after, 4), after.size() - 8) << c.what;
    EXPECT_EQ(u32_at(after, 40), after.size() - 44) << c.what;
    // A file that needs no repair must stay the same byte for byte, not just keep its length.
    if (!c.repaired) {
      EXPECT_EQ(after, before) << c.what;
    }
  }
}

TEST(RepairWavHeader, LeavesOtherFilesAsTheyAre) {
  TempDir dir;
  const fs::path short_file = dir.path() / "short.wav";
  // Forty bytes are fewer than the 44 of a full header.
  testing::write_file(short_file, std::string(40, 'x'));
  const fs::path stereo = dir.path() / "stereo.wav";
  // The sizes are out of date on purpose: a repair that overlooked the channel count would rewrite
  // them, and the comparison below would show it.
  write_recording(stereo, 1000, 0);
  std::string bytes = read_text(stereo);
  bytes[22] = 2;  // two channels
  testing::write_file(stereo, bytes);

  for (const fs::path& p : {short_file, stereo}) {
    const auto before = read_text(p);
    auto got = repair_wav_header(p);
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error().kind, SalvageError::Kind::not_ours);
    EXPECT_EQ(got.error().text, "not a recording Vesko made");
    EXPECT_EQ(read_text(p), before);
  }
  // An absent file is told apart from a foreign one, so callers can treat the two differently.
  auto missing = repair_wav_header(dir.path() / "gone.wav");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

// A trailing number in brackets is dropped, so Plan (7) gives Plan, but (v2) is no number and
// (99999999999), too large for 32 bits, stays in the title. The date must exist: 30 February is
// refused.
TEST(ParseRecordingName, ReadsTheTitleBack) {
  struct Case {
    const char* name;
    // An empty title means the name was accepted but carries no title of its own, as with the
    // plain word Notes; nullopt means the name was refused.
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {"2024-05-01 10.30 Notes (3).wav", ""},
      {"2024-05-01 10.30 Budget (v2).wav", "Budget (v2)"},
      {"2024-05-01 10.30 Plan (+7).wav", "Plan"},
      {"2024-05-01 10.30 Plan (7).WAV", "Plan"},
      {"2024-05-01 10.30 Plan (99999999999).wav", "Plan (99999999999)"},
      {"2024-05-01 10.30 Notes.wav", ""},
      {"2024-05-01 10.30    .wav", std::nullopt},
      {"2024-05-01 10.30.wav", std::nullopt},
      {"2024-05-01 10.30 Plan.Wav", std::nullopt},
      {"2024-05-01 10.30 Plan.md", std::nullopt},
      {"2024-13-01 10.30 Plan.wav", std::nullopt},
      {"2024-02-30 10.30 Plan.wav", std::nullopt},
      {"2024-05-01 24.00 Plan.wav", std::nullopt},
      {"2024-05-01_10.30 Plan.wav", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_recording_name(c.name);
    EXPECT_EQ(got ? std::optional<std::string>(got->title) : std::nullopt, c.title) << c.name;
  }
}

TEST(LocalStartMs, TakesTheEarlierOfARepeatedHourAndNoneOfASkippedOne) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const auto at = [](int month, int day, int hour, int minute) {
    return local_start_ms(RecordingName{"", 2024, month, day, hour, minute});
  };
  // Winter time is one hour ahead of UTC, so noon becomes 11:00 UTC.
  EXPECT_EQ(at(1, 15, 12, 0), std::optional<std::int64_t>(1705316400000));
  // On this night 2:30 comes twice, at 00:30 and 01:30 UTC; the later one would be 3,600,000
  // higher.
  EXPECT_EQ(at(10, 27, 2, 30), std::optional<std::int64_t>(1729989000000));  // 00:30 UTC
  // Clocks jump from 2:00 to 3:00 on this day, so 2:30 does not exist.
  EXPECT_FALSE(at(3, 31, 2, 30));
  // The time zone belongs to the whole process, so later tests would otherwise read local times in
  // this one.
  testing::use_utc();
}

// The scan over a store and a notes folder of its own; `started_` is a moment after every
// fixture was made.
class Salvage : public ::testing::Test {
 protected:
  // Times in file names are local, so the expected created_ms values hold only under a fixed zone.
  void SetUp() override {
    testing::use_utc();
    fs::create_directories(folder_);
  }
  // The default creation time, one second after the epoch, lies far before started_, so a note
  // marked as recording counts as left over from an earlier run.
  std::int64_t add_note(NoteState state, std::optional<fs::path> audio,
                        std::int64_t created = 1000) {
    Note n;
    n.created_ms = created;
    n.state = state;
    if (audio) n.audio_path = audio->string();
    auto id = store::insert_note(history_, n);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
  // A failed lookup fails the test, while a note that does not exist comes back as nullopt. Tests
  // use that to check that a note was deleted.
  std::optional<Note> note(std::int64_t id) {
    auto n = store::get_note(history_, id);
    EXPECT_TRUE(n) << n.error();
    return n ? *n : std::nullopt;
  }
  // Without a third argument the header is out of date. The modification time is 50,000,000
  // seconds before started_, so the scan takes the file as finished rather than as one being
  // written now.
  fs::path recording(const std::string& name, std::size_t samples, std::size_t header = 0) {
    const fs::path p = folder_ / name;
    write_recording(p, samples, header);
    set_mtime(p, 1'700'000'000);
    return p;
  }
  ScanSummary scan() {
    auto s = salvage_recordings(history_, folder_, started_);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : ScanSummary{};
  }

  // Must stay the first member: folder_ and history_ build their paths from it, and as members are
  // destroyed in reverse order, the store goes before the directory.
  TempDir dir_;
  fs::path folder_ = dir_.path() / "Vesko Notes";
  store::History history_{(dir_.path() / "history.db").string()};
  std::chrono::system_clock::time_point started_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
};

TEST_F(Salvage, SettlesInterruptedSessions) {
  log::Capture logs;
  const auto cut = add_note(NoteState::recording, recording("2024-05-01 10.30 A.wav", 9'600'000));
  const auto whole =
      add_note(NoteState::recording, recording("2024-05-01 11.30 B.wav", 32'000, 32'000));
  // One sample short of a second at 16,000 per second. Both the file and its note are to go.
  const auto tiny = add_note(NoteState::recording, recording("2024-05-01 12.30 C.wav", 15'999));
  const auto silent = add_note(NoteState::recording, std::nullopt);
  const auto gone = add_note(NoteState::recording, folder_ / "2024-05-01 13.30 D.wav");
  // Created at exactly started_, the boundary: from that moment on a session belongs to the
  // current run.
  const auto now = add_note(
      NoteState::recording, std::nullopt,
      std::chrono::duration_cast<std::chrono::milliseconds>(started_.time_since_epoch()).count());

  const auto s = scan();
  // Counts cut, whole and gone, which stay as unprocessed. The tiny and silent notes are deleted
  // and not counted, and the current one is skipped.
  EXPECT_EQ(s.cut_short, 3u);
  EXPECT_TRUE(s.added_notes.empty());
  EXPECT_EQ(note(cut)->state, NoteState::unprocessed);
  EXPECT_DOUBLE_EQ(note(cut)->seconds, 600);
  EXPECT_TRUE(logs.contains("recordings: a session was cut short at 600s (header repaired)"));
  EXPECT_TRUE(logs.contains("recordings: a session was cut short at 2s"));
  // The check above matches with or without the suffix, so this one proves that the complete file
  // was not reported as repaired.
  EXPECT_FALSE(logs.contains("at 2s (header repaired)"));
  EXPECT_FALSE(note(tiny));
  EXPECT_FALSE(fs::exists(folder_ / "2024-05-01 12.30 C.wav"));
  EXPECT_FALSE(note(silent));
  EXPECT_EQ(note(gone)->state, NoteState::unprocessed);
  EXPECT_TRUE(logs.contains("recordings: reading an interrupted recording: "));
  EXPECT_EQ(note(now)->state, NoteState::recording) << "this run's session is not touched";
  EXPECT_EQ(note(whole)->state, NoteState::unprocessed);

  auto known = store::known_recordings(history_);
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->fingerprints.empty()) << "the deleted file's fingerprint is dropped with it";
}

// Only the first two files are adopted. Each of the others has one reason to be passed over: too
// short, already on a note, a .md of the same name, a deleted note, foreign content, too new, or a
// folder.
TEST_F(Salvage, AdoptsRecordingsThatHaveNoNote) {
  log::Capture logs;
  recording("2024-05-01 10.30 Notes (3).wav", 32'000);
  recording("2024-05-01 10.31 Budget (v2).wav", 48'000, 48'000);
  recording("2024-05-01 10.32 Short.wav", 15'999);
  const auto kept = recording("2024-05-01 10.33 Kept.wav", 32'000);
  add_note(NoteState::done, kept);
  recording("2024-05-01 10.34 Written.wav", 32'000);
  testing::write_file(folder_ / "2024-05-01 10.34 Written.md", "# Written");
  const auto deleted = recording("2024-05-01 10.35 Deleted.wav", 32'000);
  const auto deleted_note = add_note(NoteState::done, deleted);
  ASSERT_TRUE(store::delete_note_rows(history_, {deleted_note}));  // its file stays, remembered
  testing::write_file(folder_ / "2024-05-01 10.36 Tiny.wav", std::string(40, 'x'));
  set_mtime(folder_ / "2024-05-01 10.36 Tiny.wav", 1'700'000'000);
  const auto fresh = recording("2024-05-01 10.37 Fresh.wav", 32'000);
  // Ten seconds after the start, so the file may belong to a session of this run.
  set_mtime(fresh, std::chrono::system_clock::to_time_t(started_) + 10);
  fs::create_directories(folder_ / "2024-05-01 10.38 Folder.wav");

  const auto s = scan();
  ASSERT_EQ(s.added_notes.size(), 2u);
  const auto first = note(s.added_notes[0]);
  EXPECT_EQ(first->title, "");
  // This is 2024-05-01 10:30 UTC, taken from the file name; the modification time set by the
  // helper lies in 2023.
  EXPECT_EQ(first->created_ms, 1714559400000);
  EXPECT_DOUBLE_EQ(first->seconds, 2);
  EXPECT_EQ(first->state, NoteState::unprocessed);
  EXPECT_FALSE(first->imported);
  EXPECT_EQ(note(s.added_notes[1])->title, "Budget (v2)");
  EXPECT_TRUE(
      logs.contains("recordings: found a recording with no note (2s), added as not processed"));
  EXPECT_TRUE(logs.contains(
      "recordings: leaving 2024-05-01 10.36 Tiny.wav alone: not a recording Vesko made"));
  EXPECT_EQ(read_text(folder_ / "2024-05-01 10.36 Tiny.wav"), std::string(40, 'x'));

  // The two adopted files now have notes, so they are known like the Kept one.
  EXPECT_TRUE(scan().added_notes.empty()) << "a second scan finds nothing new";
}

TEST_F(Salvage, NeverFollowsALinkOutOfTheFolder) {
  // Files of the user's elsewhere, with sizes that a header repair would write into and cut.
  const fs::path outside = dir_.path() / "elsewhere";
  fs::create_directories(outside);
  // The empty sizes and the stray byte give a repair both something to rewrite and something to
  // cut, so following the link would change the file.
  write_recording(outside / "theirs.wav", 32'000, 0, 1);
  write_recording(outside / "stale.wav", 32'000, 0, 1);
  // Both outside files were written with the same arguments, so one copy serves for both
  // comparisons.
  const std::string theirs = read_text(outside / "theirs.wav");
  fs::create_symlink(outside / "theirs.wav", folder_ / "2024-05-01 10.30 Linked.wav");
  fs::create_symlink(outside / "stale.wav", folder_ / "2024-05-01 10.31 Stale.wav");
  // Gives one link a note marked as recording, so it is met while settling sessions; the other
  // link, without a note, can only be met in the folder search.
  const auto stale = add_note(NoteState::recording, folder_ / "2024-05-01 10.31 Stale.wav");

  const auto s = scan();
  EXPECT_TRUE(s.added_notes.empty()) << "a link is no recording of ours";
  EXPECT_EQ(read_text(outside / "theirs.wav"), theirs);
  EXPECT_EQ(read_text(outside / "stale.wav"), theirs);
  EXPECT_TRUE(note(stale)) << "the note stays for the person to look at";
}

// Unlike the 40-byte file above, which has no note and is left alone, these belong to interrupted
// sessions. With 0 and 4 bytes there is no sound to keep, so file and note both go.
TEST_F(Salvage, ARecordingCutOffBeforeItsHeaderLeavesNoNote) {
  const fs::path empty = folder_ / "2024-05-01 10.30 Empty.wav";
  testing::write_file(empty, "");
  const fs::path partial_header = folder_ / "2024-05-01 10.31 Half.wav";
  testing::write_file(partial_header, std::string("RIFF", 4));
  const auto a = add_note(NoteState::recording, empty);
  const auto b = add_note(NoteState::recording, partial_header);
  scan();
  EXPECT_FALSE(note(a));
  EXPECT_FALSE(note(b));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(partial_header));
}

TEST_F(Salvage, ListsTheServiceSessionsOfFinishedNotes) {
  const auto a = add_note(NoteState::done, std::nullopt);
  const auto b = add_note(NoteState::recovering, std::nullopt);
  ASSERT_TRUE(store::set_server_session(history_, a, std::string("s-a")));
  ASSERT_TRUE(store::set_server_session(history_, b, std::string("s-b")));
  // Both notes hold a session, but the one still recovering is not listed.
  EXPECT_EQ(scan().open_sessions, (std::vector<std::pair<std::int64_t, std::string>>{{a, "s-a"}}));
}

TEST_F(Salvage, AMissingFolderOnlySkipsTheSearch) {
  const auto cut = add_note(NoteState::recording, std::nullopt);
  // Calls the scan directly, because the helper passes folder_, which exists. The interrupted note
  // is still settled, so that step does not depend on the folder.
  auto s = salvage_recordings(history_, dir_.path() / "nowhere", started_);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(note(cut));
  EXPECT_TRUE(s->added_notes.empty());
}

}  // namespace
}  // namespace vesko::notes

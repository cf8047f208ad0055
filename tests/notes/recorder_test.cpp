// The recorder when the disk fills up: the file size limit of this process stands in for a full
// disk, so the recording's writes fail part way while the session goes on.
#include "notes/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "base/log.h"
#include "notes/scan.h"
#include "session_fixture.h"
#include "store/library.h"

namespace vesko::notes {
namespace {

using testing::eventually;
namespace fs = std::filesystem;

class FullDisk : public testing::SessionTest {
 protected:
  void SetUp() override {
    testing::SessionTest::SetUp();
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &saved_);
    testing::SessionTest::TearDown();
  }
  rlimit saved_{};
};

TEST_F(FullDisk, OneWarningAndTheMeetingIsStillTranscribed) {
  log::Capture logs("vesko_lib::notes=warn");
  auto started = start("Full");
  ASSERT_TRUE(started) << started.error();
  // Room for about 20 s of audio from here on.
  rlimit small = saved_;
  small.rlim_cur = 640'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_TRUE(host_.capture.feed(testing::block_of(0), 300));
  ASSERT_TRUE(eventually([&] { return notes_.samples_written.load() == 480'000u; }));
  stop_notes(notes_);
  ASSERT_TRUE(eventually([&] { return notes_.recorder_done.load(); }));
  setrlimit(RLIMIT_FSIZE, &saved_);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().phase == RecordingPhase::done; }));

  EXPECT_TRUE(notes_.recording_failed);
  const NotesState s = notes_.copy_state();
  ASSERT_TRUE(s.write_error);
  // The file's name, not its path, and the reason in words.
  EXPECT_EQ(*s.write_error, recording_write_error_text(fs::path(*s.audio_path).filename().string(),
                                                       "File too large (os error 27)"));
  EXPECT_EQ(s.write_error->rfind("Vesko couldn't write the recording \"" +
                                     fs::path(*s.audio_path).filename().string() +
                                     "\": file too large. The meeting is still being transcribed",
                                 0),
            0u)
      << *s.write_error;
  std::size_t warnings = 0;
  for (const auto& r : logs.records())
    warnings += r.message.rfind("notes: writing the recording: ", 0) == 0;
  EXPECT_EQ(warnings, 1u);
  // Every piece still reached the service, and the note carries the sentence.
  EXPECT_EQ(standin_.note_sessions().at(0).chunks.size(), 2u);
  auto note = store::get_note(host_.history(), s.note_id.value());
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->error, s.write_error);
  EXPECT_EQ((*note)->segments.size(), 2u);
}

TEST_F(FullDisk, ASaveThatFailsKeepsTheRecordingForTheNextStart) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  // The service takes its time to finish, so the disk is full by the time the note is saved.
  standin_.on("POST", "/v1/notes/*/finish", standin::Reply::late(std::chrono::milliseconds(300)));
  auto started = start("Kept");
  ASSERT_TRUE(started) << started.error();
  const fs::path wav = started->audio_path.value();
  ASSERT_TRUE(host_.capture.feed(testing::block_of(700), 300));
  ASSERT_TRUE(eventually([&] { return notes_.samples_written.load() == 480'000u; }));
  stop_notes(notes_);
  ASSERT_TRUE(eventually([&] { return notes_.recorder_done.load(); }));
  rlimit full = saved_;
  full.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().phase == RecordingPhase::done; }));
  setrlimit(RLIMIT_FSIZE, &saved_);

  ASSERT_TRUE(fs::exists(wav)) << "the only copy of the meeting went with a failed save";
  EXPECT_EQ(fs::file_size(wav), 44u + 2u * 480'000u);
  EXPECT_EQ(notes_.copy_state().audio_path, wav.string());
  // Whatever of the save reached the library, the next start finds the recording under a note.
  auto scanned = salvage_recordings(host_.history(), wav.parent_path(),
                                    std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(scanned) << scanned.error();
  auto note = store::get_note(host_.history(), started->note_id.value());
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->audio_path, wav.string());
  EXPECT_NE((*note)->state, NoteState::recording);
}

}  // namespace
}  // namespace vesko::notes

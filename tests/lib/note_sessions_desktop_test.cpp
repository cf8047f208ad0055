// Note sessions of the real program, started and stopped with the notes hotkey on the test
// display, against the stand-in service: a save that meets a full disk, a finish the service
// refuses, and a start that can't make the notes folder. No recording is lost, and no service
// session is left open. What the program writes for a note or an import is the user's alone.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "platform/credentials.h"
#include "standin.h"
#include "support/child_process.h"
#include "support/ended_note.h"

// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::own_folders;
using testing_support::poll_child;
using testing_support::slurp;
using testing_support::start_child;
using testing_support::wait_child;
using testing_support::wait_until;

// Alt+F10, the notes hotkey, as the keyboard would give it.
void press_notes_hotkey(Display* display) {
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  const KeyCode f10 = XKeysymToKeycode(display, XK_F10);
  XTestFakeKeyEvent(display, alt, True, CurrentTime);
  XTestFakeKeyEvent(display, f10, True, CurrentTime);
  XTestFakeKeyEvent(display, f10, False, CurrentTime);
  XTestFakeKeyEvent(display, alt, False, CurrentTime);
  XSync(display, False);
}

// Writes until the file system is full.
void fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(64 * 1024, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
}

struct Row {
  std::string state;
  std::string audio_path;
  std::string transcript_path;
  std::string error;
};

std::vector<Row> note_rows(const fs::path& db_path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT state, coalesce(audio_path, ''), coalesce(transcript_path, ''), "
                           "coalesce(error, '') FROM notes",
                           -1, &st, nullptr) == SQLITE_OK) {
      auto text = [st](int col) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
      };
      while (sqlite3_step(st) == SQLITE_ROW) rows.push_back({text(0), text(1), text(2), text(3)});
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// The real program with the stand-in service, a signed-in user and keep-audio off; its
// library and notes folder on a small file system of the test's own, in a mount namespace no
// other process sees.
class NoteSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display_name = std::getenv("DISPLAY");
    if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs a display";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "needs a private mount namespace";
    if (!keyring_->write(kAppIdentifier, user_, service_.issue_token()))
      GTEST_SKIP() << "needs a secret service";
    fs::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=8m"), 0) << "mounting a tmpfs";
    mounted_ = true;
    const fs::path config = root_ / "config" / "com.korvenal.vesko";
    fs::create_directories(config);
    std::ofstream(config / "settings.json")
        << R"({"username":")" << user_ << R"(","setup_done":true,"server_url":")" << service_.url()
        << R"(","notes_keep_audio":false})";
    std::ofstream(root_ / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"" << (disk_ / "Documents").string() << "\"\n";
    env_["XDG_DATA_HOME"] = (disk_ / "data").string();
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    for (auto& child : children_) {
      kill(child.pid, SIGTERM);
      wait_child(child.pid);
      for (int fd : {child.stdout_fd, child.stderr_fd}) close(fd);
    }
    if (x_) XCloseDisplay(x_);
    (void)keyring_->remove(kAppIdentifier, user_);
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  // The notes folder on a small file system of its own, so one of the two disks can fill alone.
  void give_the_notes_a_disk_of_their_own() {
    fs::create_directories(disk_ / "Documents");
    ASSERT_EQ(::mount("tmpfs", (disk_ / "Documents").c_str(), "tmpfs", 0, "size=8m"), 0);
  }
  // A meeting recorded with the notes on their own disk, once the service is asked to finish
  // it; the service takes a few seconds, so a disk filled now is full when the note is saved.
  fs::path meeting_whose_finish_waits() {
    give_the_notes_a_disk_of_their_own();
    service_.on("POST", "/v1/notes/*/finish", standin::Reply::late(4s));
    start_program();
    const fs::path wav = record_a_meeting();
    EXPECT_FALSE(wav.empty());
    EXPECT_TRUE(service_.wait_for("POST", "/v1/notes/*/finish", 1, 30s)) << slurp(log_);
    return wav;
  }
  // The line the program logs when it tells the user `sentence_start` (the window's status line
  // and the pill); empty when it doesn't within the time.
  std::string told(std::string_view sentence_start, std::chrono::milliseconds limit = 60s) {
    const std::string mark = "vesko_lib::core: " + std::string(sentence_start);
    std::string line;
    wait_until(
        [&] {
          const std::string log = slurp(log_);
          const auto at = log.find(mark);
          if (at == std::string::npos) return false;
          line = log.substr(at, log.find('\n', at) - at);
          return true;
        },
        limit);
    return line;
  }
  bool logged(std::string_view line, std::chrono::milliseconds limit = 30s) {
    return wait_until([&] { return slurp(log_).find(line) != std::string::npos; }, limit);
  }
  // Starts the program, as at login, and waits until it is ready.
  void start_program() {
    children_.push_back(start_child({VESKO_BINARY, "--autostart"}, env_));
    close(children_.back().stdin_fd);
    ASSERT_TRUE(logged(" ready on linux", 60s)) << slurp(log_);
  }
  // Waits for the running program to end by itself; its exit code, or none within 30 s.
  std::optional<int> program_end() {
    const auto child = children_.back();
    std::optional<int> code;
    if (!wait_until([&] { return (code = poll_child(child.pid)).has_value(); }, 30s))
      return std::nullopt;
    children_.pop_back();
    for (int fd : {child.stdout_fd, child.stderr_fd}) close(fd);
    return code;
  }
  void stop_program() {
    auto child = children_.back();
    children_.pop_back();
    kill(child.pid, SIGTERM);
    wait_child(child.pid);
    for (int fd : {child.stdout_fd, child.stderr_fd}) close(fd);
  }
  // The recording of the running session once it holds more than `bytes`; empty when it
  // doesn't come to that.
  fs::path recording_beyond(std::uintmax_t bytes) {
    fs::path wav;
    EXPECT_TRUE(wait_until(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(notes_, ec))
            if (e.path().extension() == ".wav" && fs::file_size(e.path(), ec) > bytes)
              wav = e.path();
          return !wav.empty();
        },
        30s))
        << slurp(log_);
    return wav;
  }
  // Starts a note session with the hotkey, lets three seconds reach the recording and stops;
  // the recording's path.
  fs::path record_a_meeting() {
    press_notes_hotkey(x_);
    EXPECT_TRUE(logged("notes: started")) << slurp(log_);
    const fs::path wav = recording_beyond(44 + 3 * 32'000);
    press_notes_hotkey(x_);
    return wav;
  }

  standin::Standin service_;
  const std::string user_ = "note-sessions-" + std::to_string(getpid());
  std::unique_ptr<platform::CredentialStore> keyring_ = platform::make_secret_service_store();
  testing_support::TempDir root_{"vesko-note-sessions"};
  const fs::path disk_ = root_ / "disk";
  std::map<std::string, std::string> env_ = own_folders(root_.path());
  const fs::path log_ = root_ / "state" / "com.korvenal.vesko" / "vesko.log";
  const fs::path notes_ = disk_ / "Documents" / "Vesko Notes";
  const fs::path db_ = disk_ / "data" / "com.korvenal.vesko" / "history.db";
  Display* x_ = nullptr;
  bool mounted_ = false;
  std::vector<testing_support::Child> children_;
};

TEST_F(NoteSessions, TheRecordingOutlivesASaveOnAFullDiskAndComesBackAsANote) {
  // The service finishes slowly, so the disk is full by the time the note is saved.
  service_.on("POST", "/v1/notes/*/finish", standin::Reply::late(4s));
  ASSERT_NO_FATAL_FAILURE(start_program());
  const fs::path wav = record_a_meeting();
  ASSERT_FALSE(wav.empty());
  ASSERT_TRUE(service_.wait_for("POST", "/v1/notes/*/finish", 1, 30s)) << slurp(log_);
  const auto recorded = fs::file_size(wav);
  fill(disk_ / "filler");
  ASSERT_TRUE(logged("notes: saved", 60s)) << slurp(log_);
  EXPECT_NE(slurp(log_).find("notes: saving the transcript: "), std::string::npos)
      << "the disk had room for the note after all\n"
      << slurp(log_);
  stop_program();
  ASSERT_TRUE(fs::exists(wav)) << "the meeting was lost with the save\n" << slurp(log_);
  EXPECT_EQ(fs::file_size(wav), recorded);

  // The user makes room and starts the program again.
  fs::remove(disk_ / "filler");
  ASSERT_NO_FATAL_FAILURE(start_program());
  std::vector<Row> rows;
  EXPECT_TRUE(wait_until(
      [&] {
        rows = note_rows(db_);
        return rows.size() == 1 && rows[0].state != "recording";
      },
      60s))
      << slurp(log_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].audio_path, wav.string());
  EXPECT_TRUE(fs::exists(wav));
}

// The library's disk fills while the service finishes the note: the row can't be written. The
// user is told so, by the recording's name, and what to do; once there is room again the note
// reaches the library without a restart.
TEST_F(NoteSessions, ASaveOnAFullLibraryDiskIsToldAndTheNoteIsSavedOnceThereIsRoom) {
  fs::path wav;
  ASSERT_NO_FATAL_FAILURE(wav = meeting_whose_finish_waits());
  fill(disk_ / "filler");
  const std::string line = told("Couldn't save the note to the library: the disk is full. ");
  ASSERT_FALSE(line.empty()) << slurp(log_);
  EXPECT_NE(line.find("Its recording \"" + wav.filename().string() + "\" and transcript \"" +
                      wav.stem().string() + ".md\" are kept in Vesko Notes"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("make room on the disk and Vesko adds the note to the library as soon as "
                      "it can."),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find(notes_.string()), std::string::npos) << "a full path: " << line;
  EXPECT_TRUE(fs::exists(wav));

  // The user makes room; the program, still running, writes the note.
  fs::remove(disk_ / "filler");
  ASSERT_TRUE(logged("notes: saved to the library on a later try", 120s)) << slurp(log_);
  const auto rows = note_rows(db_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "done");
  EXPECT_EQ(rows[0].transcript_path, (notes_ / (wav.stem().string() + ".md")).string());
  // Complete and without keep-audio, the note no longer needs its recording.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(wav); }, 30s));
}

// The notes folder's disk fills instead: the note is in the library, but its Markdown file
// isn't written. The row names no such file and says why, and the user is told.
TEST_F(NoteSessions, ATranscriptThatCantBeWrittenIsToldAndNotClaimed) {
  fs::path wav;
  ASSERT_NO_FATAL_FAILURE(wav = meeting_whose_finish_waits());
  fill(disk_ / "Documents" / "filler");
  const std::string sentence = "Couldn't save the transcript \"" + wav.stem().string() +
                               ".md\": the disk is full. The note and its recording are kept "
                               "in the library.";
  const std::string line = told(sentence);
  ASSERT_FALSE(line.empty()) << slurp(log_);
  ASSERT_TRUE(logged("notes: saved", 60s)) << slurp(log_);
  const auto rows = note_rows(db_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].transcript_path, "") << "the row names a file that was never written";
  EXPECT_NE(rows[0].error.find(sentence), std::string::npos) << rows[0].error;
  EXPECT_EQ(rows[0].audio_path, wav.string());
  EXPECT_TRUE(fs::exists(wav));
}

TEST_F(NoteSessions, AFinishTheServiceRefusesKeepsTheRecordingForRecover) {
  service_.on("POST", "/v1/notes/*/finish", standin::Reply::error(409, "finished", "gone"));
  ASSERT_NO_FATAL_FAILURE(start_program());
  const fs::path wav = record_a_meeting();
  ASSERT_FALSE(wav.empty());
  ASSERT_TRUE(logged("notes: saved", 60s)) << slurp(log_);
  const auto rows = note_rows(db_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "partial");
  EXPECT_EQ(rows[0].audio_path, wav.string());
  EXPECT_TRUE(fs::exists(wav));
}

TEST_F(NoteSessions, AProgramKilledAtTheStartOfANoteLeavesNoNoteThatCantBeRecovered) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  press_notes_hotkey(x_);
  ASSERT_TRUE(logged("notes: started")) << slurp(log_);
  kill(children_.back().pid, SIGKILL);
  stop_program();
  ASSERT_EQ(note_rows(db_).size(), 1u) << "the session's row is there while it records";

  ASSERT_NO_FATAL_FAILURE(start_program());
  // Less than a second of sound: the next start drops the session with its file.
  EXPECT_TRUE(wait_until([&] { return note_rows(db_).empty(); })) << slurp(log_);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(notes_, ec))
    EXPECT_GE(fs::file_size(e.path()), 44u) << e.path() << " has no header";
}

TEST_F(NoteSessions, AMeetingCutShortByACrashComesBackAsANote) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  press_notes_hotkey(x_);
  ASSERT_TRUE(logged("notes: started")) << slurp(log_);
  // More than a second of the meeting has reached the disk.
  const fs::path wav = recording_beyond(44 + 48'000);
  ASSERT_FALSE(wav.empty());
  kill(children_.back().pid, SIGKILL);
  stop_program();
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(logged("recordings: 1 cut short, 0 found with no note")) << slurp(log_);
  const auto rows = note_rows(db_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "unprocessed");
  EXPECT_EQ(rows[0].audio_path, wav.string());
}

// Logging out during a note: the session manager's SIGTERM. The program ends within seconds,
// and the note keeps what the service had transcribed, with the whole recording.
TEST_F(NoteSessions, ASigtermDuringANoteSavesTheTextSoFarWithTheRecording) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  press_notes_hotkey(x_);
  ASSERT_TRUE(logged("notes: started")) << slurp(log_);
  // The first piece goes once about 25 s are recorded.
  ASSERT_TRUE(service_.wait_for("PUT", "/v1/notes/*/chunks/*", 1, 60s)) << slurp(log_);
  const auto asked = std::chrono::steady_clock::now();
  kill(children_.back().pid, SIGTERM);
  const std::optional<int> code = program_end();
  ASSERT_TRUE(code) << slurp(log_);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << slurp(log_);
  EXPECT_EQ(*code, 0);
  EXPECT_NE(slurp(log_).find("ending: done"), std::string::npos) << slurp(log_);
  testing_support::expect_note_with_text_so_far(db_);
}

// The session manager's other way to say the session ends, SIGHUP, and an interrupt from the
// terminal the program runs in, SIGINT, take the same orderly way out as SIGTERM.
class EndSignals : public NoteSessions, public ::testing::WithParamInterface<int> {};

TEST_P(EndSignals, EndTheProgramTheOrderlyWay) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  kill(children_.back().pid, GetParam());
  const std::optional<int> code = program_end();
  ASSERT_TRUE(code) << slurp(log_);
  EXPECT_EQ(*code, 0) << slurp(log_);
  EXPECT_NE(slurp(log_).find("ending: a signal asked Vesko to end"), std::string::npos)
      << slurp(log_);
  EXPECT_NE(slurp(log_).find("ending: done"), std::string::npos) << slurp(log_);
}

INSTANTIATE_TEST_SUITE_P(HangupAndInterrupt, EndSignals, ::testing::Values(SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGHUP ? "Sighup" : "Sigint");
                         });

// A second signal while the end waits for the service ends the program there and then, without
// the rest of the wait.
TEST_F(NoteSessions, ASecondSignalWhileEndingEndsAtOnce) {
  // The service takes far longer than the end waits to open the note session.
  service_.on("POST", "/v1/notes", standin::Reply::late(60s));
  ASSERT_NO_FATAL_FAILURE(start_program());
  press_notes_hotkey(x_);
  ASSERT_TRUE(service_.wait_for("POST", "/v1/notes", 1, 30s)) << slurp(log_);
  const pid_t pid = children_.back().pid;
  kill(pid, SIGTERM);
  ASSERT_TRUE(logged("ending: a signal asked Vesko to end")) << slurp(log_);
  kill(pid, SIGHUP);
  const std::optional<int> code = program_end();
  ASSERT_TRUE(code) << slurp(log_);
  EXPECT_EQ(*code, 0) << slurp(log_);
  const std::string log = slurp(log_);
  EXPECT_NE(log.find("ending at once: a signal asked Vesko to end"), std::string::npos) << log;
  EXPECT_EQ(log.find("ending: done"), std::string::npos) << "the first end ran its course\n" << log;
}

TEST_F(NoteSessions, AStartThatCantMakeTheNotesFolderClosesTheServiceSession) {
  fs::create_directories(notes_.parent_path());
  std::ofstream(notes_) << "a file where the folder belongs";
  ASSERT_NO_FATAL_FAILURE(start_program());
  press_notes_hotkey(x_);
  // A sentence naming the folder, not the system's text with its path.
  ASSERT_TRUE(
      logged("notes hotkey: Couldn't create the folder \"Vesko Notes\": a file is where a "
             "folder belongs.\n"))
      << slurp(log_);
  ASSERT_TRUE(wait_until([&] {
    const auto sessions = service_.note_sessions();
    return sessions.size() == 1 && sessions[0].deleted;
  })) << "the service session stays open";
  EXPECT_TRUE(note_rows(db_).empty());
}

// The umask most systems give, for the length of a test.
struct UsualUmask {
  const mode_t before = ::umask(022);
  ~UsualUmask() { ::umask(before); }
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Two seconds of a tone, as a WAV file another program wrote.
void write_tone_wav(const fs::path& file) {
  constexpr std::uint32_t kRate = 16'000, kSamples = 2 * kRate;
  auto le = [](std::ostream& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::ofstream out(file, std::ios::binary);
  out << "RIFF";
  le(out, 36 + 2 * kSamples, 4);
  out << "WAVEfmt ";
  le(out, 16, 4), le(out, 1, 2), le(out, 1, 2), le(out, kRate, 4), le(out, 2 * kRate, 4);
  le(out, 2, 2), le(out, 16, 2);
  out << "data";
  le(out, 2 * kSamples, 4);
  for (std::uint32_t i = 0; i < kSamples; ++i)
    le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * ((i / 20) % 2 ? 1 : -1))),
       2);
}

void queue_import(const fs::path& db_path, const fs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO import_queue(path) VALUES (?)", -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, file.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Under the umask most systems give (022), a note and two imports leave nothing another account
// on the machine could read: the notes folder the program made is 0700, everything in it and in
// the program's own folders 0600 in 0700 folders.
TEST_F(NoteSessions, EveryFileAndFolderTheProgramMakesIsTheUsersAlone) {
  const UsualUmask usual;
  ASSERT_NO_FATAL_FAILURE(start_program());
  const fs::path wav = record_a_meeting();
  ASSERT_FALSE(wav.empty());
  EXPECT_EQ(mode_of(wav), 0600u) << "the recording while it records";
  ASSERT_TRUE(logged("notes: saved", 60s)) << slurp(log_);
  stop_program();

  // Files another program wrote, imported at the next start.
  std::ofstream(root_ / "standup.srt")
      << "1\n00:00:01,000 --> 00:00:03,000\nAna: We ship on Friday.\n";
  write_tone_wav(root_ / "call.wav");
  queue_import(db_, root_ / "standup.srt");
  queue_import(db_, root_ / "call.wav");
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(logged("import: queue ended", 60s)) << slurp(log_);
  stop_program();

  // The settings file and its folder are the test's. The web engine's folders are looked at
  // but not what the engine keeps inside them, which their mode closes.
  std::size_t notes_files = 0;
  const fs::path app = std::string(kAppIdentifier);
  const fs::path engine = root_ / "cache" / app / "pages";
  const fs::path roots[] = {notes_, disk_ / "data" / app, root_ / "cache" / app,
                            root_ / "state" / app};
  for (const fs::path& top : roots) {
    SCOPED_TRACE(top.string());
    ASSERT_TRUE(fs::is_directory(top));
    EXPECT_EQ(mode_of(top), 0700u);
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
      const unsigned mode = mode_of(it->path());
      EXPECT_EQ(mode & 077, 0u) << it->path() << " is " << std::oct << mode;
      if (it->path().parent_path() == engine) it.disable_recursion_pending();
      if (top == notes_ && it->is_regular_file()) ++notes_files;
    }
  }
  EXPECT_TRUE(fs::is_directory(engine / "data") && fs::is_directory(engine / "cache"));
  // The note's Markdown, the transcript's Markdown and the copy of the imported recording.
  EXPECT_GE(notes_files, 3u);
}

TEST_F(NoteSessions, ANotesFolderTheUserMadeKeepsItsMode) {
  const UsualUmask usual;
  fs::create_directories(notes_);
  fs::permissions(notes_, fs::perms(0750));
  ASSERT_NO_FATAL_FAILURE(start_program());
  const fs::path wav = record_a_meeting();
  ASSERT_FALSE(wav.empty());
  ASSERT_TRUE(logged("notes: saved", 60s)) << slurp(log_);
  EXPECT_EQ(mode_of(notes_), 0750u);
  for (const auto& e : fs::directory_iterator(notes_))
    EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
}

}  // namespace
}  // namespace vesko

// A meeting whose note can't be saved because the disk is full: the real program, a small
// file system of its own for the library and the notes folder, the stand-in service, and the
// notes hotkey pressed on the test display. The recording must outlive the failed save, and
// the next start must show it as a note.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "platform/credentials.h"
#include "standin.h"
#include "support/child_process.h"

// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::own_folders;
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
};

std::vector<Row> note_rows(const fs::path& db_path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT state, coalesce(audio_path, '') FROM notes", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

TEST(NotesOnAFullDisk, TheRecordingOutlivesAFailedSaveAndComesBackAsANote) {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') GTEST_SKIP() << "needs a display";
  // A file system of this test's own, in a mount namespace no other process sees.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
    GTEST_SKIP() << "needs a private mount namespace";

  standin::Standin service;
  const std::string user = "full-disk-" + std::to_string(getpid());
  auto keyring = platform::make_secret_service_store();
  if (!keyring->write(kAppIdentifier, user, service.issue_token()))
    GTEST_SKIP() << "needs a secret service";
  // The service finishes slowly, so the disk is full by the time the note is saved.
  service.on("POST", "/v1/notes/*/finish", standin::Reply::late(4s));

  testing_support::TempDir root("vesko-full-disk");
  const fs::path disk = root / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m"), 0) << "mounting a tmpfs";
  const fs::path config = root / "config" / "com.korvenal.vesko";
  fs::create_directories(config);
  std::ofstream(config / "settings.json")
      << R"({"username":")" << user << R"(","setup_done":true,"server_url":")" << service.url()
      << R"(","notes_keep_audio":false})";
  std::ofstream(root / "config" / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"" << (disk / "Documents").string() << "\"\n";
  auto env = own_folders(root.path());
  env["XDG_DATA_HOME"] = (disk / "data").string();
  const fs::path log = root / "state" / "com.korvenal.vesko" / "vesko.log";
  const fs::path notes = disk / "Documents" / "Vesko Notes";
  const fs::path db = disk / "data" / "com.korvenal.vesko" / "history.db";

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  auto first = start_child({VESKO_BINARY, "--autostart"}, env);
  close(first.stdin_fd);
  ASSERT_TRUE(
      wait_until([&] { return slurp(log).find(" ready on linux") != std::string::npos; }, 60s))
      << slurp(log);

  press_notes_hotkey(x);
  ASSERT_TRUE(
      wait_until([&] { return slurp(log).find("notes: started") != std::string::npos; }, 30s))
      << slurp(log);
  // Three seconds of the meeting reach the recording.
  fs::path wav;
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(notes, ec))
          if (e.path().extension() == ".wav" && fs::file_size(e.path(), ec) > 44 + 3 * 32'000)
            wav = e.path();
        return !wav.empty();
      },
      30s))
      << slurp(log);
  press_notes_hotkey(x);
  ASSERT_TRUE(service.wait_for("POST", "/v1/notes/*/finish", 1, 30s)) << slurp(log);
  const auto recorded = fs::file_size(wav);
  fill(disk / "filler");
  ASSERT_TRUE(wait_until([&] { return slurp(log).find("notes: saved") != std::string::npos; }, 60s))
      << slurp(log);

  EXPECT_NE(slurp(log).find("notes: saving the transcript: "), std::string::npos)
      << "the disk had room for the note after all\n"
      << slurp(log);

  kill(first.pid, SIGTERM);
  wait_child(first.pid);
  ASSERT_TRUE(fs::exists(wav)) << "the meeting was lost with the save\n" << slurp(log);
  EXPECT_EQ(fs::file_size(wav), recorded);

  // The user makes room and starts the program again.
  fs::remove(disk / "filler");
  auto second = start_child({VESKO_BINARY, "--autostart"}, env);
  close(second.stdin_fd);
  std::vector<Row> rows;
  EXPECT_TRUE(wait_until(
      [&] {
        rows = note_rows(db);
        return rows.size() == 1 && rows[0].state != "recording";
      },
      60s))
      << slurp(log);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].audio_path, wav.string());
  EXPECT_TRUE(fs::exists(wav));

  kill(second.pid, SIGTERM);
  wait_child(second.pid);
  for (int fd : {first.stdout_fd, first.stderr_fd, second.stdout_fd, second.stderr_fd}) close(fd);
  XCloseDisplay(x);
  (void)keyring->remove(kAppIdentifier, user);
  ::umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace vesko

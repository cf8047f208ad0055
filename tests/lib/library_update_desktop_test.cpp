// The program itself on a library of the previous layout: the window draws its page and shows
// the update's progress while the notes are copied, the id counter survives the copy, and the
// file does not keep the old table's size. Runs inside scripts/desktop-session (display).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/previous_layout.h"
#include "common/temp_dir.h"
#include "store/history.h"
#include "store/library.h"
#include "support/child_process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Big enough that the copy takes a few seconds on a debug build; small enough to make quickly.
constexpr int kNotes = 2000;
constexpr int kTranscriptBytes = 40'000;

// What the child writes on one of its outputs, gathered as it comes.
class Console {
 public:
  explicit Console(int fd) : reader_([this, fd] { read_from(fd); }) {}
  ~Console() { reader_.join(); }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void read_from(int fd) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      text_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

std::string one(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string out = "<no row>";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

TEST(LibraryUpdate, TheWindowShowsTheProgressAndTheLibraryKeepsItsCounterAndSize) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  testing_support::TempDir root("vesko-library-update");
  const fs::path config = root / "config" / "com.korvenal.vesko";
  const fs::path data = root / "data" / "com.korvenal.vesko";
  fs::create_directories(config);
  fs::create_directories(data);
  std::ofstream(config / "settings.json") << R"({"setup_done":true})";
  const std::string db = (data / "history.db").string();
  testing_support::make_previous_layout(db, kNotes, kTranscriptBytes);
  const auto before = fs::file_size(db);

  auto env = testing_support::own_folders(root.path());
  env["VESKO_PAGE_CONSOLE"] = "1";
  auto child = testing_support::start_child({VESKO_BINARY}, env);
  ASSERT_GT(child.pid, 0);
  // WebKit writes the page's console on standard error; standard output is read too, so that a
  // full pipe never holds the program.
  Console output(child.stdout_fd);
  Console console(child.stderr_fd);
  struct Ender {
    pid_t pid;
    ~Ender() {
      if (pid > 0) {
        kill(pid, SIGTERM);
        testing_support::wait_child(pid);
      }
    }
  } ender{child.pid};
  const fs::path log = root / "state" / "com.korvenal.vesko" / "vesko.log";

  // The page writes a line when the progress is on screen and another when the update has
  // ended: in that order, the window was drawn and showing while the notes were copied.
  ASSERT_TRUE(testing_support::wait_until(
      [&] { return console.text().find("vesko-timing library-updated") != std::string::npos; },
      120s))
      << console.text() << output.text();
  const std::string out = console.text();
  const auto shown = out.find("vesko-timing library-updating");
  ASSERT_NE(shown, std::string::npos) << out;
  EXPECT_LT(shown, out.find("vesko-timing library-updated")) << out;
  const std::string line = out.substr(shown, out.find('\n', shown) - shown);
  EXPECT_NE(line.find("Updating your library…"), std::string::npos) << line;
  EXPECT_NE(line.find(" of " + std::to_string(kNotes)), std::string::npos) << line;

  ASSERT_TRUE(testing_support::wait_until([&] {
    return testing_support::slurp(log).find("compacted the library") != std::string::npos;
  }));
  kill(child.pid, SIGTERM);
  testing_support::wait_child(child.pid);
  ender.pid = -1;

  EXPECT_EQ(one(db, "SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'snippet'"), "1");
  EXPECT_EQ(one(db, "SELECT seq FROM sqlite_sequence WHERE name = 'notes'"),
            std::to_string(kNotes + 1));
  EXPECT_EQ(one(db, "PRAGMA freelist_count"), "0");
  EXPECT_LE(fs::file_size(db), before + before / 20);
  store::History history(db);
  Note n;
  n.created_ms = 1;
  auto id = store::insert_note(history, n);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, kNotes + 2) << "the deleted newest note's id was given again";
}

}  // namespace
}  // namespace vesko

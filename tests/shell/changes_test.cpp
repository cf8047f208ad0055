#include "shell/changes.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "records/args.h"
#include "store/bookmark_ops.h"
#include "store/entries.h"
#include "store/history.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/note_edits.h"
#include "store/store_fixture.h"
#include "store/todo_ops.h"

namespace vesko::shell {
namespace {

using store::History;
using store::testing::dictation;
using store::testing::RawDb;
using store::testing::TempDir;
using store::testing::titled;
namespace fs = std::filesystem;

const std::vector<std::string> kThreeEvents = {"library-changed", "history-changed",
                                               "library-changed-elsewhere"};

// The application's History and a second one on the same file standing for the tools server,
// with the watcher wired to the application's the way start-up wires it. The note-file
// rewrite is a stand-in that records its calls.
class WatchFixture : public ::testing::Test, public LibraryWatchHost {
 protected:
  WatchFixture() : app(dir / "history.db"), other(dir / "history.db") {}

  void retry_wal_checkpoint() override { app.retry_wal_checkpoint(); }
  Settings clone_settings() override {
    Settings s;
    s.mcp_enabled = mcp_enabled;
    return s;
  }
  std::optional<std::int64_t> data_version() override {
    if (fail_version) return std::nullopt;
    return store::data_version(app);
  }
  Result<LibraryMarks> library_marks() override {
    ++marks_reads;
    if (fail_marks) return err("database is locked");
    return store::library_marks(app);
  }
  FileRewrite update_note_file(std::int64_t id, bool only_when_different) override {
    rewrites.push_back(id);
    EXPECT_TRUE(only_when_different);
    if (id == throwing_note) throw std::runtime_error("disk on fire");
    if (failing_notes.count(id)) return FileRewrite::failed;
    return with_files.count(id) > 0 ? FileRewrite::written : FileRewrite::unchanged;
  }

  std::int64_t note(History& h, const std::string& title) {
    auto id = store::insert_note(h, titled(title));
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : 0;
  }

  void set_tags(History& h, std::int64_t id, std::vector<std::string> tags) {
    NotePatch p;
    p.tags = std::move(tags);
    auto r = store::patch_note(h, id, p);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Ticks and hands back the names of the events it emitted.
  std::vector<std::string> tick() {
    watch.tick();
    std::vector<std::string> names;
    for (auto& e : emitter.take()) {
      EXPECT_EQ(e.payload, "null");
      EXPECT_EQ(e.windows, kAllWindows);
      names.push_back(e.name);
    }
    return names;
  }

  std::vector<std::int64_t> take_rewrites() { return std::exchange(rewrites, {}); }

  TempDir dir;
  History app;
  History other;
  RecordingEmitter emitter;
  bool mcp_enabled = true;
  bool fail_version = false;
  bool fail_marks = false;
  int marks_reads = 0;
  std::int64_t throwing_note = -1;
  std::set<std::int64_t> failing_notes;
  std::set<std::int64_t> with_files;
  std::vector<std::int64_t> rewrites;
  LibraryWatch watch{*this, emitter};
};

// SQLite moves a connection's data version only for other connections' commits: the
// application's own writes never wake the watcher, the other process's do, once.
TEST_F(WatchFixture, OnlyTheOtherConnectionsCommitsAct) {
  auto id = note(app, "standup");
  with_files.insert(id);
  EXPECT_TRUE(tick().empty());  // takes the snapshot and the version only

  set_tags(app, id, {"mine"});
  ASSERT_TRUE(store::insert_entry(app, dictation(5, "own dictation")).ok());
  EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(take_rewrites().empty());

  log::Capture capture("vesko_lib::changes=info");
  set_tags(other, id, {"from-the-tools"});
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_EQ(take_rewrites(), std::vector<std::int64_t>{id});
  EXPECT_TRUE(capture.contains("the library was changed by another process; refreshing"));
  EXPECT_TRUE(capture.contains("changes: rewrote the file of note " + std::to_string(id) +
                               " after another process edited it"));

  EXPECT_TRUE(tick().empty());  // the same change acts once
  EXPECT_TRUE(take_rewrites().empty());
}

// Which notes a detected change rewrites: new ones and those whose tags, bookmarks or to-dos
// differ, in ascending order; never a note that is gone; none for a change of another column.
TEST_F(WatchFixture, RewritesOnlyNotesWhoseMarksChanged) {
  auto a = note(app, "a");
  auto b = note(app, "b");
  auto c = note(app, "c");
  auto d = note(app, "d");
  with_files = {a, b, c};
  EXPECT_TRUE(tick().empty());

  NotePatch retitle;
  retitle.title = "renamed elsewhere";
  ASSERT_TRUE(store::patch_note(other, b, retitle).ok());
  ASSERT_TRUE(store::delete_note_rows(other, {b}).ok());  // also changed, but gone
  ASSERT_TRUE(store::add_todo(other, d, "send the slides", 7).ok());
  ASSERT_TRUE(store::add_bookmark(other, a, 0, "here").ok());
  auto created = note(other, "made by the tools");
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_EQ(take_rewrites(), (std::vector<std::int64_t>{a, d, created}));

  ASSERT_TRUE(store::patch_note(other, c, retitle).ok());
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_TRUE(take_rewrites().empty());

  ASSERT_TRUE(store::insert_entry(other, dictation(9, "their dictation")).ok());
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_TRUE(take_rewrites().empty());
}

// With the switch off nothing is read and nothing acts; switching it on takes a fresh
// snapshot and version first, so changes made while it was off never count as new.
TEST_F(WatchFixture, SwitchingTheWatchOnOnlyPrimesIt) {
  auto id = note(app, "n");
  mcp_enabled = false;
  EXPECT_TRUE(tick().empty());
  set_tags(other, id, {"while-off"});
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(marks_reads, 0);

  mcp_enabled = true;
  EXPECT_TRUE(tick().empty());  // primes
  set_tags(other, id, {"now"});
  EXPECT_EQ(tick(), kThreeEvents);  // a second tick after the change acts
  EXPECT_EQ(take_rewrites(), std::vector<std::int64_t>{id});

  // Off again: the version and the snapshot are forgotten, so the next switch-on neither
  // compares with the old version nor takes the marks changed meanwhile for a new change.
  mcp_enabled = false;
  EXPECT_TRUE(tick().empty());
  set_tags(other, id, {"off-again"});
  EXPECT_TRUE(tick().empty());
  mcp_enabled = true;
  EXPECT_TRUE(tick().empty());
  NotePatch retitle;
  retitle.title = "marks untouched";
  ASSERT_TRUE(store::patch_note(other, id, retitle).ok());
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_TRUE(take_rewrites().empty());
}

// Failed reads end the tick and keep what the watcher had, so the next tick catches up.
TEST_F(WatchFixture, FailedReadsAreRetriedOnTheNextTick) {
  auto id = note(app, "n");
  note(app, "never changed");

  fail_marks = true;  // arming fails and stays arming
  EXPECT_TRUE(tick().empty());
  set_tags(other, id, {"before-armed"});
  fail_marks = false;
  EXPECT_TRUE(tick().empty());  // the first successful arming only primes

  fail_version = true;  // the last version is kept through ticks without one
  set_tags(other, id, {"unseen-version"});
  EXPECT_TRUE(tick().empty());
  fail_version = false;
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_EQ(take_rewrites(), std::vector<std::int64_t>{id});

  // A failed marks read after a change still tells the pages; the old snapshot stays, so the
  // changed note, and only it, is rewritten with the next change seen.
  set_tags(other, id, {"marks-unreadable"});
  fail_marks = true;
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_TRUE(take_rewrites().empty());
  fail_marks = false;
  NotePatch retitle;
  retitle.title = "other column";
  ASSERT_TRUE(store::patch_note(other, id, retitle).ok());
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_EQ(take_rewrites(), std::vector<std::int64_t>{id});
}

// A rewrite that writes nothing counts the note as seen; one that fails or throws is tried
// again on later ticks until it goes through, and the notes after it are rewritten all the same.
TEST_F(WatchFixture, AFailedRewriteIsTriedAgainUntilItGoesThrough) {
  auto a = note(app, "a");
  auto b = note(app, "b");
  auto c = note(app, "c");
  with_files = {a, c};
  throwing_note = a;
  failing_notes = {c};
  EXPECT_TRUE(tick().empty());

  log::Capture capture("vesko_lib::changes=info");
  for (auto id : {a, b, c}) set_tags(other, id, {"x"});
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_EQ(take_rewrites(), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_TRUE(capture.contains("changes: rewriting the file of note " + std::to_string(a) +
                               ": disk on fire"));
  EXPECT_FALSE(capture.contains("rewrote the file of note " + std::to_string(b)));
  EXPECT_FALSE(capture.contains("rewrote the file of note " + std::to_string(c)));

  // Nothing else changes: the next tick tries the two failures again, not b.
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(take_rewrites(), (std::vector<std::int64_t>{a, c}));
  // Still failing: the tries spread out (2 ticks, then 4), never dropped.
  throwing_note = -1;
  EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(take_rewrites().empty());
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(take_rewrites(), (std::vector<std::int64_t>{a, c}));
  EXPECT_TRUE(capture.contains("rewrote the file of note " + std::to_string(a)));

  failing_notes.clear();
  std::vector<std::int64_t> retried;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(tick().empty());
    for (auto id : take_rewrites()) retried.push_back(id);
  }
  EXPECT_EQ(retried, (std::vector<std::int64_t>{c}));
  EXPECT_TRUE(capture.contains("rewrote the file of note " + std::to_string(c)));
  for (int i = 0; i < 70; ++i) EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(take_rewrites().empty());

  ASSERT_TRUE(store::insert_entry(other, dictation(1, "unrelated")).ok());
  EXPECT_EQ(tick(), kThreeEvents);
  EXPECT_TRUE(take_rewrites().empty());
}

// A reader in the other process kept the log in use when the application's delete wanted to
// clear it; once the reader lets go, the next tick clears it, whether or not anyone watches.
TEST_F(WatchFixture, PendingCheckpointIsRetriedWhileTheWatchIsOff) {
  mcp_enabled = false;
  auto first = store::insert_entry(app, dictation(1, "to be deleted"));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(store::insert_entry(app, dictation(2, "stays")).ok());
  std::string key = app.wal_key();
  ASSERT_FALSE(key.empty());

  auto reader = std::make_unique<RawDb>(app.path());
  reader->exec("BEGIN");
  EXPECT_EQ(reader->one("SELECT count(*) FROM entries"), "2");
  ASSERT_TRUE(store::delete_entries(app, {*first}).ok());
  ASSERT_TRUE(store::wal_pending(store::WalPending::query, key));

  EXPECT_TRUE(tick().empty());  // still in use
  EXPECT_TRUE(store::wal_pending(store::WalPending::query, key));

  reader.reset();
  EXPECT_TRUE(tick().empty());
  EXPECT_FALSE(store::wal_pending(store::WalPending::query, key));
  EXPECT_EQ(fs::file_size(app.path() + "-wal"), 0u);
}

// Off and without a database, a tick looks only: history.db is not created.
TEST_F(WatchFixture, AnIdleWatchCreatesNoDatabase) {
  mcp_enabled = false;
  EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(tick().empty());
  EXPECT_FALSE(fs::exists(app.path()));
}

// Events that cannot be delivered do not make the same change count again on the next tick.
TEST(LibraryWatchEvents, AFailingEmitterDoesNotRepeatTheChange) {
  struct Throwing final : Emitter {
    std::vector<std::string> tried;
    void emit_raw(std::string_view name, unsigned, std::string) override {
      tried.emplace_back(name);
      throw std::runtime_error("no pages");
    }
  } emitter;
  struct Host final : LibraryWatchHost {
    std::int64_t version = 1;
    int rewrites = 0;
    void retry_wal_checkpoint() override {}
    Settings clone_settings() override {
      Settings s;
      s.mcp_enabled = true;
      return s;
    }
    std::optional<std::int64_t> data_version() override { return version; }
    Result<LibraryMarks> library_marks() override { return LibraryMarks{{1, version}}; }
    FileRewrite update_note_file(std::int64_t, bool) override {
      return ++rewrites, FileRewrite::written;
    }
  } host;
  LibraryWatch watch(host, emitter);

  watch.tick();
  host.version = 2;
  watch.tick();
  EXPECT_EQ(emitter.tried, kThreeEvents);
  watch.tick();
  EXPECT_EQ(emitter.tried.size(), 3u);
  EXPECT_EQ(host.rewrites, 1);
}

// The loop sleeps before every tick, and a tick that throws is logged without ending it.
TEST(LibraryWatchLoop, SleepsBeforeEachTickAndSurvivesAThrowingTick) {
  struct Stop {};
  RecordingEmitter emitter;
  struct Host final : LibraryWatchHost {
    std::vector<std::string> trace;
    void retry_wal_checkpoint() override { trace.push_back("tick"); }
    Settings clone_settings() override {
      if (trace.size() == 2) throw std::runtime_error("settings went away");
      return Settings{};
    }
    std::optional<std::int64_t> data_version() override { return std::nullopt; }
    Result<LibraryMarks> library_marks() override { return LibraryMarks{}; }
    FileRewrite update_note_file(std::int64_t, bool) override { return FileRewrite::unchanged; }
  } host;
  std::vector<std::string>& trace = host.trace;
  auto watch = std::make_shared<LibraryWatch>(host, emitter);

  log::Capture capture("vesko_lib::changes=error");
  auto sleep = [&]() -> Task<void> {
    if (trace.size() == 6) throw Stop{};
    trace.push_back("sleep");
    co_return;
  };
  auto ended =
      asio::co_spawn(asio::make_strand(io()), library_watch_loop(watch, sleep), asio::use_future);
  EXPECT_THROW(ended.get(), Stop);
  EXPECT_EQ(trace, (std::vector<std::string>{"sleep", "tick", "sleep", "tick", "sleep", "tick"}));
  EXPECT_TRUE(capture.contains("changes: the library watch tick failed: settings went away"));
}

}  // namespace
}  // namespace vesko::shell

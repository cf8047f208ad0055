// The library watch: a thread of the window application that notices what the tools server
// (the "vesko mcp" process on the same history.db) committed, rewrites the Markdown files of
// the notes whose marks it changed, and tells the pages to reload. Once a second it also
// retries a write-ahead-log checkpoint that this process had to put off.
//
// The shell sits below the store, the settings holder and the notes in the folder order, so
// the watcher reaches them only through the host below, which start-up implements over the
// application's History, Core and the notes' file rewrite.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "base/runtime.h"
#include "records/settings.h"
#include "shell/emitter.h"

namespace vesko::shell {

inline constexpr std::string_view kChangesTarget = "vesko_lib::changes";

// Note id to the fingerprint of its tags, bookmarks, to-do ticks and own to-dos.
using LibraryMarks = std::unordered_map<std::int64_t, std::uint64_t>;

enum class FileRewrite {
  written,
  unchanged,  // nothing to write: no file, a file the user removed, or already up to date
  failed,     // logged by the rewrite; the watch tries the note again later
};

// Called on the watch's tick only, one tick at a time.
class LibraryWatchHost {
 public:
  virtual ~LibraryWatchHost() = default;
  // The checkpoint when this process left one pending and history.db exists; drops errors.
  virtual void retry_wal_checkpoint() = 0;
  // A copy of the in-memory settings.
  virtual Settings clone_settings() = 0;
  // The connection's data version; none on failure and when history.db is missing.
  virtual std::optional<std::int64_t> data_version() = 0;
  virtual Result<LibraryMarks> library_marks() = 0;
  // Rewrites the note's Markdown file.
  virtual FileRewrite update_note_file(std::int64_t note_id, bool only_when_different) = 0;
};

// The watcher's own values between ticks. A data version moves only for commits made through
// other connections, so a change of it between two ticks means the other process wrote.
class LibraryWatch {
 public:
  LibraryWatch(LibraryWatchHost& host, Emitter& emitter) : host_(host), emitter_(emitter) {}

  // One tick, without the second's sleep before it.
  void tick();

 private:
  void emit_guarded(const Event<NoPayload>& event);
  void retry_failed_rewrites();

  LibraryWatchHost& host_;
  Emitter& emitter_;
  std::optional<LibraryMarks> marks_;  // none until armed, and again once the watch goes off
  std::int64_t last_version_ = 0;
  bool version_read_ = false;  // since the watch was last switched on
  // Notes whose file could not be rewritten: their marks count as seen, so only this brings
  // the file up to date. Tried again after 1, 2, 4, ... ticks, at most a minute apart, so a
  // folder that stays read-only doesn't log every second.
  std::set<std::int64_t> retry_;
  int retry_wait_ = 0;
  int retry_gap_ = 1;
};

// Rewrites, in ascending id order, the file of every note that is new or whose marks differ
// from `previous`, and returns the marks just read (`previous` again when they can't be read).
// Notes that disappeared are left alone. The ids of rewrites that failed (or threw) are added
// to `failed`; those that went through are taken out of it.
LibraryMarks rewrite_changed_note_files(LibraryWatchHost& host, const LibraryMarks& previous,
                                        std::set<std::int64_t>& failed);

// Sleeps with `sleep`, then ticks on the blocking pool, for ever: the watch has no thread of its
// own, and one tick at a time touches it. What a tick throws is logged and the next tick goes
// on; only what `sleep` throws (a cancel, say) leaves the loop.
Task<void> library_watch_loop(std::shared_ptr<LibraryWatch> watch,
                              std::function<Task<void>()> sleep);

// Starts the watch, which ticks once a second for the life of the process; so must `host` and
// `emitter` live.
void start_library_watch(LibraryWatchHost& host, Emitter& emitter);

}  // namespace vesko::shell

// The library watch thread and its tick.
#include "shell/changes.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/runtime.h"

namespace vesko::shell {

namespace {

// One rewrite; what it throws is logged and counts as a failure.
FileRewrite rewrite_one(LibraryWatchHost& host, std::int64_t id) {
  try {
    FileRewrite done = host.update_note_file(id, true);
    if (done == FileRewrite::written)
      log::info(kChangesTarget,
                "changes: rewrote the file of note {} after another process edited it", id);
    return done;
  } catch (...) {
    log::error(kChangesTarget, "changes: rewriting the file of note {}: {}", id,
               describe_exception(std::current_exception()));
    return FileRewrite::failed;
  }
}

}  // namespace

LibraryMarks rewrite_changed_note_files(LibraryWatchHost& host, const LibraryMarks& previous,
                                        std::set<std::int64_t>& failed) {
  auto marks = host.library_marks();
  if (!marks) return previous;

  std::vector<std::int64_t> changed;
  for (const auto& [id, fingerprint] : *marks) {
    auto old = previous.find(id);
    if (old == previous.end() || old->second != fingerprint) changed.push_back(id);
  }
  std::sort(changed.begin(), changed.end());

  // The other notes get their rewrite whatever happens to one of them.
  for (std::int64_t id : changed) {
    if (rewrite_one(host, id) == FileRewrite::failed)
      failed.insert(id);
    else
      failed.erase(id);
  }
  return std::move(*marks);
}

void LibraryWatch::retry_failed_rewrites() {
  if (retry_.empty()) {
    retry_gap_ = 1;
    return;
  }
  if (--retry_wait_ > 0) return;
  for (auto it = retry_.begin(); it != retry_.end();)
    it = rewrite_one(host_, *it) == FileRewrite::failed ? std::next(it) : retry_.erase(it);
  retry_gap_ = retry_.empty() ? 1 : std::min(retry_gap_ * 2, 60);
  retry_wait_ = retry_gap_;
}

void LibraryWatch::emit_guarded(const Event<NoPayload>& event) {
  // A lost event only delays a reload; it must not keep the new version from being
  // remembered, or every later tick would take the same change for a new one.
  try {
    emitter_.emit(event);
  } catch (...) {
  }
}

void LibraryWatch::tick() {
  // Runs in every state: a log left pending must be cleared even while nobody watches.
  host_.retry_wal_checkpoint();
  // So does a rewrite that failed: the file stays stale until it goes through.
  retry_failed_rewrites();

  if (!host_.clone_settings().mcp_enabled) {
    marks_.reset();
    version_read_ = false;
    return;
  }

  if (!marks_) {
    auto marks = host_.library_marks();
    if (!marks) return;
    marks_ = std::move(*marks);
  }

  auto version = host_.data_version();
  if (!version) return;

  if (version_read_ && *version != last_version_) {
    log::info(kChangesTarget, "the library was changed by another process; refreshing");
    marks_ = rewrite_changed_note_files(host_, *marks_, retry_);
    retry_gap_ = 1;
    retry_wait_ = 1;
    emit_guarded(events::library_changed);
    emit_guarded(events::history_changed);
    emit_guarded(events::library_changed_elsewhere);
  }
  last_version_ = *version;
  version_read_ = true;
}

Task<void> library_watch_loop(std::shared_ptr<LibraryWatch> watch,
                              std::function<Task<void>()> sleep) {
  for (;;) {
    co_await sleep();
    // Named, not a temporary of the co_await: g++ 12 would destroy the capture twice.
    auto tick = [watch] { watch->tick(); };
    if (auto ticked = co_await blocking(std::move(tick)); !ticked)
      log::error(kChangesTarget, "changes: the library watch tick failed: {}", ticked.error());
  }
}

void start_library_watch(LibraryWatchHost& host, Emitter& emitter) {
  auto watch = std::make_shared<LibraryWatch>(host, emitter);
  spawn(library_watch_loop(std::move(watch), [] { return sleep_for(std::chrono::seconds(1)); }),
        "library watch");
}

}  // namespace vesko::shell

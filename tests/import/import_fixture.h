// An importer over a private store and notes folder, with the service's parts stood in for: a
// sign-in switch, an account reply, a summary writer that answers from a script, and a
// recovery that ends as the test says. Runs use the real runtime; waits are shortened.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "common/temp_dir.h"
#include "import/runner.h"
#include "import/state.h"
#include "shell/emitter.h"
#include "store/erase.h"
#include "store/import_queue.h"
#include "store/library.h"
#include "store/note_edits.h"

namespace vesko::import::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent folders and replaces an existing file. The stream closes on return, so
// the bytes are on hand for whatever opens the path next.
inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A tone of `secs` seconds made by ffmpeg.
inline fs::path make_tone(const fs::path& path, double secs) {
  fs::create_directories(path.parent_path());
  // Needs ffmpeg on the PATH. -y replaces an existing file without asking, -nostdin keeps ffmpeg
  // off the terminal, and the path's extension picks the output format.
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "'sine=frequency=440:sample_rate=22050:duration=" +
      std::to_string(secs) + "' -ac 1 '" + path.string() + "' >/dev/null 2>&1";
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

// "w1 w2 ... wn" as a plain text file's paragraph.
inline std::string words(int n) {
  // Counting starts at 0: words(3) gives "w0 w1 w2" and words(0) an empty text.
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return text;
}

// The import over a store of its own, with the rest of the program played by the bench itself:
// the sign-in, the account reply, the clock of the day, scripted summaries and recoveries.
class ImportBench : public ::testing::Test, public ImportHost, public ImportRecoveries {
 protected:
  // none: no recovery can be started (the notes' recoveries refused it).
  enum class RecoveryScript { finish, fail, hold, none };

  // The importer isn't built here, so a test can still change limits_ before its first call to
  // importer().
  void SetUp() override {
    history_ = std::make_unique<store::History>((dir_ / "history.db").string());
    limits_.summary_gap = 1ms;
    limits_.retry_wait = 1ms;
  }

  bool signed_in() override { return signed_in_.load(); }
  Task<std::optional<json::Value>> account() override {
    // Copied inside its own block so that the lock is released before the coroutine returns.
    std::optional<json::Value> account;
    {
      std::lock_guard lock(mu_);
      account = account_;
    }
    co_return account;
  }
  Result<fs::path> notes_folder() override { return notes_; }
  std::int64_t now_ms() override { return now_ms_.load(); }
  // Notes the id, then takes the next scripted answer; an empty script gives a default
  // SummaryAnswer.
  Task<SummaryAnswer> summarize(std::int64_t id) override {
    SummaryAnswer answer;
    bool hang = false;
    {
      std::lock_guard lock(mu_);
      summarized_.push_back(id);
      if (!summaries_.empty()) {
        answer = summaries_.front();
        // With repeat_last_ set, the final answer stays in the queue and serves each later call
        // too.
        if (summaries_.size() > 1 || !repeat_last_) summaries_.pop_front();
      }
      hang = hang_summaries_;
    }
    // Sleeps outside the lock, so the test can still read summarized(). An hour outlasts the 20
    // seconds the waits below allow, so a run held here has to be cancelled.
    if (hang) co_await sleep_for(1h);
    co_return answer;
  }
  Task<void> delete_notes(std::vector<store::DeletedNote> rows) override {
    store::delete_paths_in_notes_folder(rows, notes_.string());
    co_return;
  }

  // For finish and fail the returned object has already ended; for hold the test ends it later
  // through held_. With none, nullptr is returned and the id isn't recorded.
  std::shared_ptr<RecoveryDone> start_recovery(std::int64_t id) override {
    std::lock_guard lock(mu_);
    if (recovery_ == RecoveryScript::none) return nullptr;
    auto done = std::make_shared<RecoveryDone>();
    recovered_.push_back(id);
    switch (recovery_) {
      case RecoveryScript::finish: {
        // The note is changed before done is finished, so whoever waits on done finds the note
        // complete.
        auto changed = store::update_note(*history_, id, [](Note& n) {
          n.state = NoteState::done;
          n.segments = {Segment{std::nullopt, 0, 1, "Hello."}};
        });
        EXPECT_TRUE(changed);
        done->finish(RecoveryEnd{RecoveryEnd::Kind::finished, {}});
        break;
      }
      case RecoveryScript::fail:
        done->finish(RecoveryEnd{RecoveryEnd::Kind::failed, recovery_sentence_});
        break;
      case RecoveryScript::hold:
        held_ = done;
        break;
      case RecoveryScript::none:
        break;
    }
    return done;
  }
  bool is_recovering(std::int64_t) override {
    std::lock_guard lock(mu_);
    return held_ && !held_->finished();
  }
  bool cancel_recovery(std::int64_t) override {
    std::lock_guard lock(mu_);
    if (!held_) return false;
    held_->finish(RecoveryEnd{RecoveryEnd::Kind::stopped, {}});
    return true;
  }
  std::vector<std::int64_t> recovering_ids() override { return {}; }

  // A run calls back into this bench and uses its store, so it has to end before the members are
  // destroyed.
  void TearDown() override {
    if (importer_) {
      importer_->stop_runner();
      wait_for_run_end();
    }
  }

  // Built on first use. After importer_.reset() the next call builds a new importer over the same
  // store, which is how a test plays a restart of the program.
  Importer& importer() {
    if (!importer_)
      importer_ = std::make_unique<Importer>(
          ImportPorts{*history_, emitter_, *this, *this, real_clock(), limits_});
    return *importer_;
  }

  void queue(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    ASSERT_TRUE(store::enqueue_imports(*history_, texts));
  }

  // Blocks until no run is present.
  void wait_for_run_end() {
    // Reads importer_ directly, so importer() must have been called before. A run may still be in
    // flight when the runner is gone, hence both checks.
    auto running = [&] { return importer_->runner() || importer_->runs_in_flight() > 0; };
    // 4,000 rounds of 5 ms give a run about 20 seconds.
    for (int i = 0; i < 4000 && running(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(running()) << "the run didn't end";
  }

  ImportStatus run_queue() {
    start_import_runner(importer());
    wait_for_run_end();
    return importer().status();
  }

  template <class Pred>
  bool wait_until(Pred pred) {
    for (int i = 0; i < 4000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::vector<std::string> emitted_names() {
    std::vector<std::string> names;
    for (auto& e : emitter_.take()) names.push_back(e.name);
    return names;
  }

  Note note(std::int64_t id) {
    auto n = store::get_note(*history_, id);
    EXPECT_TRUE(n && *n) << id;
    // A missing note is reported above and replaced by an empty one, so the caller can go on
    // without a crash.
    return n && *n ? **n : Note{};
  }

  std::vector<std::int64_t> summarized() {
    std::lock_guard lock(mu_);
    return summarized_;
  }

  // Declared first: files_ and notes_ are built from it, and members are destroyed in reverse, so
  // the store is closed before the folder goes.
  testing_support::TempDir dir_{"vesko-import"};
  fs::path files_ = dir_.path() / "files";
  fs::path notes_ = dir_.path() / "Vesko Notes";
  std::unique_ptr<store::History> history_;
  shell::RecordingEmitter emitter_;
  ImportLimits limits_;
  // Declared after history_ and emitter_, which it uses, so it is destroyed before them.
  std::unique_ptr<Importer> importer_;

  std::atomic<bool> signed_in_{true};
  std::atomic<std::int64_t> now_ms_{1'735'732'800'000};  // 2025-01-01 12:00 UTC
  // The host and recovery methods above hold this while they use the scripts and records below,
  // because a run reaches them from the runtime while the test looks on.
  std::mutex mu_;
  std::optional<json::Value> account_;
  std::deque<SummaryAnswer> summaries_;
  bool repeat_last_ = false;
  bool hang_summaries_ = false;
  std::vector<std::int64_t> summarized_;
  RecoveryScript recovery_ = RecoveryScript::finish;
  std::string recovery_sentence_;
  std::vector<std::int64_t> recovered_;
  std::shared_ptr<RecoveryDone> held_;
};

}  // namespace vesko::import::testing

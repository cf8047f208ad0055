/*
 * Runs the restart task in the background against a clock that the test moves second by second,
 * with the fixture acting as both the work in progress and the host. The task waits for a quiet
 * stretch or a request, announces the restart and, with a marker written, runs the installer one
 * second later. The installer here fails on purpose, so the way back is covered too. Test and task
 * share atomics, and time moves on once the task has reacted to the last step. The remaining tests
 * cover the kept download, requests in each phase and the markers.
 */
#include "updates/restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "common/temp_dir.h"
#include "common/tray_lines.h"
#include "shell/emitter.h"
#include "support/eventually.h"
#include "updates/markers.h"

namespace vesko::updates {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::eventually;

// A ready update and a restart task over a hand-moved clock. Every look at the work in progress
// counts one tick, so the test knows when the task has looked again.
class RestartTask : public ::testing::Test, public WorkInProgress, public RestartHost {
 protected:
  void SetUp() override {
    notice_.set_update_found("0.9.1", std::nullopt);
    notice_.set_update_ready("0.9.1");
  }
  void TearDown() override {
    // The task holds references to the fixture and its members, so it has to be finished before
    // they are destroyed.
    handle_.request_stop();
    EXPECT_TRUE(eventually([this] { return handle_.done(); }));
  }

  bool busy() override {
    ++ticks_;
    return dictating_.load();
  }
  void announce_restart() override { restarting_at_ = seconds(); }
  bool main_window_visible() override { return visible_.load(); }
  void write_marker(std::string_view name) override { updates::write_marker(config_.path(), name); }
  void take_markers() override {
    take_reopen_window(config_.path(), came_back_);
    take_start_quietly(config_.path());
  }
  // Fills markers_at_install_ before installed_at_, whose change the test waits for. The callback
  // returns an error, and a test that stored nothing gets KeptUpdate's own error instead, so the
  // install fails either way.
  std::optional<std::string> run_installer() override {
    markers_at_install_ = markers();
    installed_at_ = seconds();
    return kept_.install([](const DownloadedUpdate&) -> std::optional<std::string> {
      return std::string("couldn't run the update's installer: it broke");
    });
  }

  void start() {
    handle_ =
        spawn(restart_into_update({notice_, clock_, activity_, *this, *this}), "restart-test");
    // If the clock moved before the task slept on it, the count of seconds would be off, so the
    // first look and the one sleeper are awaited here.
    ASSERT_TRUE(eventually([this] { return ticks_ == 1 && clock_.sleepers() == 1; }));
  }

  int seconds() const { return static_cast<int>((clock_.now() - begin_) / 1s); }

  // One second on; back once the task looked again, announced the restart or installed.
  void step() {
    const int ticks = ticks_;
    const int restarting = restarting_at_;
    clock_.advance(1s);
    // A new tick alone is not enough: the task must also be asleep again before the next advance.
    // The other two conditions cover the steps in which it stops looking at the work in progress
    // and goes on to the restart.
    ASSERT_TRUE(eventually([&] {
      return (ticks_ > ticks && clock_.sleepers() == 1) || restarting_at_ != restarting ||
             installed_at_ >= 0;
    }));
  }
  // Steps until the installer ran; false after `limit` seconds.
  bool run_to_install(int limit = 1000) {
    while (installed_at_ < 0 && seconds() < limit) step();
    // Waiting for the task to end makes markers_at_install_, which is not atomic, ready to read,
    // and lets the clean-up after the failed install finish.
    return installed_at_ >= 0 && eventually([this] { return handle_.done(); });
  }

  std::vector<std::string> markers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // The order counts: begin_ and activity_ use clock_, and notice_ uses emitter_ and tray_, so
  // those must be declared first. begin_ is second 0 for the times the tests check.
  ManualClock clock_;
  const std::chrono::steady_clock::time_point begin_ = clock_.now();
  shell::RecordingEmitter emitter_;
  testing_support::RecordingTrayLines tray_;
  Notice notice_{emitter_, tray_};
  UiActivity activity_{clock_};
  KeptUpdate kept_;
  testing_support::TempDir config_{"vesko-restart"};
  std::atomic<bool> came_back_{false};
  std::atomic<int> ticks_{0};
  std::atomic<bool> dictating_{false};
  std::atomic<bool> visible_{false};
  std::atomic<int> restarting_at_{-1};
  std::atomic<int> installed_at_{-1};
  std::vector<std::string> markers_at_install_;
  TaskHandle handle_;
};

TEST_F(RestartTask, AnIdleProgramRestartsAfterTwoQuietMinutes) {
  kept_.store(DownloadedUpdate{"0.9.1", "bytes"});
  start();
  ASSERT_TRUE(run_to_install());
  EXPECT_EQ(restarting_at_, 120);
  EXPECT_EQ(installed_at_, 121);  // one second after the pages were warned
  EXPECT_EQ(markers_at_install_, std::vector<std::string>{"start-quietly"});
}

TEST_F(RestartTask, ActivityInThePagesPutsTheRestartOff) {
  start();
  while (seconds() < 60) step();
  activity_.note();
  while (seconds() < 150) step();
  // Each note starts the two minutes afresh: the one at 60 alone would allow a restart at 180, and
  // this one at 150 moves it to 150 + 120 = 270.
  activity_.note();
  ASSERT_TRUE(run_to_install());
  EXPECT_EQ(restarting_at_, 270);
}

TEST_F(RestartTask, ARequestGoesAtTheFirstTickWithoutWorkInProgress) {
  notice_.request_restart();
  // Work in progress holds back even a requested restart. It ends after second 30, so the next
  // look, at 31, lets the request through without the two quiet minutes.
  dictating_ = true;
  start();
  while (seconds() < 30) step();
  EXPECT_EQ(restarting_at_, -1);
  dictating_ = false;
  ASSERT_TRUE(run_to_install());
  EXPECT_EQ(restarting_at_, 31);
  EXPECT_EQ(markers_at_install_, std::vector<std::string>{"reopen-window"});
}

TEST_F(RestartTask, AVisibleMainWindowComesBackAfterTheRestart) {
  visible_ = true;
  start();
  ASSERT_TRUE(run_to_install());
  EXPECT_EQ(markers_at_install_, std::vector<std::string>{"reopen-window"});
}

TEST_F(RestartTask, AFailedInstallRemovesTheMarkersAndShowsTheHint) {
  notice_.request_restart();
  // Claims the single place for a restart task; the failed install has to give it up, or the last
  // check of this test would be false.
  ASSERT_TRUE(notice_.mark_restart_task());
  start();  // nothing kept: the installer has nothing to install
  ASSERT_TRUE(run_to_install());
  EXPECT_TRUE(markers().empty());
  EXPECT_TRUE(came_back_);  // a reopen-window taken back counts as at a start
  const UpdateState s = notice_.current_update_state();
  EXPECT_EQ(s.phase, UpdatePhase::ready);
  EXPECT_EQ(s.version, "0.9.1");
  EXPECT_EQ(s.hint, std::string(kRestartFailedHint));
  EXPECT_FALSE(s.restart_requested);
  EXPECT_EQ(s.button, "Restart now");
  // The user may try again: a new restart task may start.
  EXPECT_TRUE(notice_.mark_restart_task());
}

TEST(KeptUpdateTest, InstallsOnlyWhatWasKept) {
  KeptUpdate kept;
  int installs = 0;
  auto install = [&](const DownloadedUpdate& u) -> std::optional<std::string> {
    ++installs;
    return "installing " + u.version + " failed";
  };
  EXPECT_EQ(kept.install(install), "no downloaded update to install");
  EXPECT_EQ(installs, 0);
  kept.store({"0.9.1", "a"});
  // Replaces the download stored before it, so the install below sees 0.9.2.
  kept.store({"0.9.2", "b"});
  EXPECT_EQ(kept.install(install), "installing 0.9.2 failed");
}

TEST(RequestUpdateNow, ActsByPhase) {
  // `reach` brings a new notice into the phase under test; the other fields are what two requests
  // in a row lead to. `woke` is true for the two phases left by a failed check, while during a
  // download the request is just remembered, and once the update is ready it starts the restart.
  struct Case {
    const char* name;
    std::function<void(Notice&)> reach;
    bool requested;
    bool woke;
    int restarts;
  };
  const Case cases[] = {
      {"none", [](Notice&) {}, false, false, 0},
      {"available",
       [](Notice& n) {
         n.set_update_found("0.9.1", std::nullopt);
         n.set_update_check_failed(UpdateErrorKind::unreachable);
       },
       true, true, 0},
      {"failed",
       [](Notice& n) {
         n.set_update_found("0.9.1", std::nullopt);
         n.request_restart();
         n.set_update_check_failed(UpdateErrorKind::unreachable);
       },
       true, true, 0},
      {"downloading", [](Notice& n) { n.set_update_found("0.9.1", std::nullopt); }, true, false, 0},
      {"ready",
       [](Notice& n) {
         n.set_update_found("0.9.1", std::nullopt);
         n.set_update_ready("0.9.1");
       },
       true, false, 1},
  };
  for (const auto& c : cases) {
    shell::RecordingEmitter emitter;
    testing_support::RecordingTrayLines tray;
    Notice notice(emitter, tray);
    c.reach(notice);
    // Snoozed first, so that the check below shows the request lifting it.
    notice.snooze_update();
    int restarts = 0;
    request_update_now(notice, [&] { ++restarts; });
    // A second request never starts a second restart task.
    request_update_now(notice, [&] { ++restarts; });
    const UpdateState s = notice.current_update_state();
    EXPECT_EQ(s.restart_requested, c.requested) << c.name;
    EXPECT_EQ(notice.take_wake_permit(), c.woke) << c.name;
    EXPECT_EQ(restarts, c.restarts) << c.name;
    EXPECT_FALSE(s.snoozed) << c.name;
    EXPECT_EQ(s.error, std::nullopt) << c.name;
  }
}

TEST(Markers, AWrittenMarkerIsTakenOnceAtTheNextStart) {
  testing_support::TempDir dir{"vesko-markers"};
  const fs::path config = dir / "nested" / "config";
  // The folder doesn't exist yet, so the write has to create it along with its parent, and it must
  // be open to its owner alone (0700).
  write_marker(config, kReopenWindowMarker);
  write_marker(config, kStartQuietlyMarker);
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_all);
  std::atomic<bool> came_back{false};
  EXPECT_TRUE(take_start_quietly(config));
  EXPECT_TRUE(take_reopen_window(config, came_back));
  EXPECT_TRUE(came_back);
  EXPECT_FALSE(take_start_quietly(config));
  EXPECT_FALSE(take_reopen_window(config, came_back));
  write_marker(std::nullopt, kReopenWindowMarker);  // no folder: nothing happens
}

}  // namespace
}  // namespace vesko::updates

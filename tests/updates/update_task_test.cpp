/*
 * Tests the update task at two levels. UpdateSchedule runs update_loop on a manual clock, with the
 * fixture itself as the host that answers checks from a script, so hours of waiting take almost no
 * real time. CheckAndDownload runs check_and_download_update against a Standin site, with
 * manifests, archives and signatures made for the test. The tasks run on the runtime while the
 * test thread goes on, so tests wait with eventually or a future before they rely on a result, and
 * tasks must end before the fixture they use.
 */
#include "updates/update_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>

#include "base/json.h"
#include "common/tray_lines.h"
#include "shell/emitter.h"
#include "standin.h"
#include "support/archive.h"
#include "support/eventually.h"
#include "support/signing.h"

namespace vesko::updates {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// The schedule, with a scripted check in place of the updater.
class UpdateSchedule : public ::testing::Test, public UpdateLoopHost {
 protected:
  // The loop calls back into this fixture, so it has to be over before the members are destroyed.
  // Asking it to stop isn't enough, as it may still be running when the request returns.
  void TearDown() override {
    handle_.request_stop();
    EXPECT_TRUE(eventually([this] { return handle_.done(); }));
  }

  // Notes the second of the check and hands out the next scripted outcome. With the script used up
  // it answers false, nothing newer, which leads to the long wait. The lock guards the lists
  // shared with the test thread and is released before the coroutine ends.
  Task<UpdaterResult<bool>> check_and_download() override {
    UpdaterResult<bool> outcome = false;
    {
      std::lock_guard lock(mutex_);
      checks_at_.push_back(seconds());
      if (!outcomes_.empty()) {
        outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
      }
    }
    co_return outcome;
  }
  void start_restart() override { ++restarts_; }

  void start() {
    // If the clock moved before the loop had begun its first wait, that wait would be counted from
    // the later time, so the test goes on only once there's a sleeper.
    handle_ = spawn(update_loop({notice_, clock_, *this}), "update-loop-test");
    ASSERT_TRUE(eventually([this] { return clock_.sleepers() == 1; }));
  }

  long seconds() const { return static_cast<long>((clock_.now() - begin_) / 1s); }
  std::vector<long> checks() {
    std::lock_guard lock(mutex_);
    return checks_at_;
  }
  // Moves the clock on and lets the loop settle in its next wait, or end.
  void advance(std::chrono::seconds d, std::size_t expect_checks) {
    // expect_checks is a lower bound, so tests compare checks() themselves afterwards. The sleeper
    // is waited for as well because the count rises before the loop begins its next wait; moving
    // the clock in between would shift that wait.
    clock_.advance(d);
    ASSERT_TRUE(eventually([&] {
      return checks().size() >= expect_checks && (clock_.sleepers() == 1 || handle_.done());
    })) << "checks: "
        << checks().size();
  }

  ManualClock clock_;
  // Reads clock_, so it has to be declared after it.
  const std::chrono::steady_clock::time_point begin_ = clock_.now();
  shell::RecordingEmitter emitter_;
  testing_support::RecordingTrayLines tray_;
  Notice notice_{emitter_, tray_};
  std::mutex mutex_;
  std::deque<UpdaterResult<bool>> outcomes_;
  std::vector<long> checks_at_;
  std::atomic<int> restarts_{0};
  TaskHandle handle_;
};

TEST_F(UpdateSchedule, TheFirstCheckWaitsTwentySecondsAndAnEarlyWakeUpFollowsIt) {
  start();
  // The early wake-up doesn't shorten the first wait. Its permit lasts until the first check is
  // over and brings a second one at once, both at second 20. The wait after that is six hours:
  // 21,599 seconds bring nothing, and one more brings the check at 21,620.
  notice_.wake_update_task();
  advance(19s, 0);
  EXPECT_TRUE(checks().empty());
  advance(1s, 2);
  EXPECT_EQ(checks(), (std::vector<long>{20, 20}));
  advance(21'599s, 2);
  EXPECT_EQ(checks().size(), 2u);
  advance(1s, 3);
  EXPECT_EQ(checks().back(), 20 + 21'600);
}

TEST_F(UpdateSchedule, AWakeUpCutsTheLongWaitShort) {
  start();
  advance(20s, 1);
  advance(100s, 1);
  notice_.wake_update_task();
  // The clock stands still at 20 + 100 = 120 here, so only the wake-up can have started this
  // check.
  ASSERT_TRUE(eventually([&] { return checks().size() == 2; }));
  EXPECT_EQ(checks().back(), 120);
  EXPECT_FALSE(notice_.take_wake_permit());  // the wake-up was used up
}

TEST_F(UpdateSchedule, AFailedCheckIsReportedAndRetriedAfterFifteenMinutes) {
  notice_.set_update_found("0.9.1", std::nullopt);  // a download was under way
  // Queued before the loop starts, so the first check gets this error. The next wait is 900
  // seconds instead of 21,600, which puts the retry at 20 + 900 = 920. No restart was requested,
  // so the notice falls back to available without showing an error.
  outcomes_.push_back(err(UpdaterError{UpdateErrorKind::unreachable, "no network"}));
  start();
  advance(20s, 1);
  EXPECT_EQ(notice_.current_update_state().phase, UpdatePhase::available);
  EXPECT_EQ(notice_.current_update_state().error, std::nullopt);
  advance(899s, 1);
  advance(1s, 2);
  EXPECT_EQ(checks(), (std::vector<long>{20, 920}));
}

TEST_F(UpdateSchedule, AReadyUpdateStartsTheRestartAndEndsTheTask) {
  // After true the loop calls start_restart and returns, whereas after false or an error it waits
  // for another check.
  outcomes_.push_back(true);
  start();
  advance(20s, 1);
  // Ended, the task can check no more, however far the clock moves.
  ASSERT_TRUE(eventually([&] { return handle_.done(); }));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(checks().size(), 1u);
}

// Rounds down, so 199 of 200 bytes, 99.5 percent, gives 99. More bytes than declared are capped at
// 100, and a declared length of 0 is treated as unknown.
TEST(DownloadPercent, CountsAgainstTheDeclaredLengthOnly) {
  EXPECT_EQ(download_percent(10, std::nullopt), std::nullopt);
  EXPECT_EQ(download_percent(10, 0), std::nullopt);
  EXPECT_EQ(download_percent(0, 200), 0);
  EXPECT_EQ(download_percent(199, 200), 99);
  EXPECT_EQ(download_percent(200, 200), 100);
  EXPECT_EQ(download_percent(500, 200), 100);
}

// The whole check and download against the stand-in's update site.
class CheckAndDownload : public ::testing::Test {
 protected:
  // Puts up a manifest with one file for the current platform, and the file itself. The
  // signature's text goes into the manifest Base64-encoded. Without a declared length the file is
  // sent in chunks, so its size isn't known beforehand.
  void publish(std::string version, const std::string& artifact, const std::string& signature,
               bool declare_length = true) {
    const std::string path = "/download/vesko-" + version;
    json::Value manifest(json::Value::Object{});
    manifest.set("version", version);
    manifest.set("notes", "Faster and calmer.");
    json::Value entry(json::Value::Object{});
    entry.set("url", site_.url() + path);
    entry.set("signature", testing_support::base64(signature));
    json::Value platforms(json::Value::Object{});
    platforms.set(current_platform(), std::move(entry));
    manifest.set("platforms", std::move(platforms));
    site_.on("GET", "/download/latest.json", standin::Reply::json(200, json::write(manifest)));
    standin::Reply file;
    file.body = artifact;
    file.content_type = "application/octet-stream";
    file.chunked = !declare_length;
    site_.on("GET", path, file);
  }

  // The running version is 0.9.0, so a published 0.9.1 counts as newer, and the public key belongs
  // to key_, so signatures made with another key must fail.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoints = {site_.url() + "/download/latest.json"};
    c.pubkey = key_.setting();
    c.running_version = "0.9.0";
    c.platform = current_platform();
    return c;
  }

  UpdaterResult<bool> run(UpdaterConfig c) {
    std::promise<UpdaterResult<bool>> done;
    std::function<UpdaterResult<Updater>()> build = [c] { return Updater::build(c); };
    // The captures live in the lambda object, not in the coroutine's frame, so `task` and the
    // locals it refers to must stay alive while the coroutine uses them. get() below blocks until
    // the outcome is set, even if the 20-second wait has already failed.
    auto task = [&]() -> Task<void> {
      done.set_value(co_await check_and_download_update(notice_, kept_, build));
    };
    spawn(task(), "check-test");
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
  UpdaterResult<bool> run() { return run(config()); }

  // The percent of every update-changed sent while downloading.
  std::vector<std::optional<int>> download_percents() {
    // A null percent stays in the list as nullopt, so {nullopt, 10, 100} means an update found and
    // then two steps of progress. Taking the events empties the emitter, so a second call sees
    // only later ones.
    std::vector<std::optional<int>> out;
    for (const auto& e : emitter_.take()) {
      if (e.name != "update-changed") continue;
      auto state = json::parse<json::Value>(e.payload);
      if (!state || *state->find("phase")->as_string() != "downloading") continue;
      auto p = state->find("percent")->as_i64();
      out.push_back(p ? std::optional<int>(static_cast<int>(*p)) : std::nullopt);
    }
    return out;
  }

  standin::Standin site_;
  testing_support::SigningKey key_;
  shell::RecordingEmitter emitter_;
  testing_support::RecordingTrayLines tray_;
  Notice notice_{emitter_, tray_};
  KeptUpdate kept_;
};

TEST_F(CheckAndDownload, ASignedUpdateIsKeptWithItsProgressShown) {
  const std::string artifact =
      testing_support::update_archive(std::string(200'000, 'x'), std::string(100'000, 'w'));
  publish("0.9.1", artifact, key_.sign(artifact, "version:0.9.1"));
  auto outcome = run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  EXPECT_TRUE(*outcome);
  const UpdateState s = notice_.current_update_state();
  EXPECT_EQ(s.phase, UpdatePhase::ready);
  EXPECT_EQ(s.version, "0.9.1");
  EXPECT_EQ(s.notes, "Faster and calmer.");

  const auto percents = download_percents();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), std::nullopt);  // found, nothing received yet
  EXPECT_EQ(percents.back(), 100);
  // Index 0 is the unknown percent, so the first numbers to compare are at 1 and 2. Strictly
  // rising also means no percent is sent twice, however many pieces the file arrives in.
  for (std::size_t i = 2; i < percents.size(); ++i) EXPECT_GT(*percents[i], *percents[i - 1]);

  std::string installed;
  kept_.install([&](const DownloadedUpdate& u) -> std::optional<std::string> {
    installed = u.version + ":" + std::to_string(u.bytes.size());
    return std::nullopt;
  });
  EXPECT_EQ(installed, "0.9.1:" + std::to_string(artifact.size()));
}

TEST_F(CheckAndDownload, WithoutADeclaredLengthThePercentStaysUnknown) {
  const std::string artifact = testing_support::update_archive(std::string(100'000, 'y'), "w");
  publish("0.9.1", artifact, key_.sign(artifact, "version:0.9.1"), /*declare_length=*/false);
  auto outcome = run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().text;
  for (const auto& p : download_percents()) EXPECT_EQ(p, std::nullopt);
}

TEST_F(CheckAndDownload, AnUpdateThatFailsItsCheckIsNeverKept) {
  const std::string artifact = testing_support::update_archive("the real program", "its window");
  testing_support::SigningKey stranger;
  const std::string not_an_archive = "the real program";
  struct Case {
    const char* name;
    std::string published;
    std::string signature;
    UpdateErrorKind kind;
  };
  // In the older version's case key and file are right, but the trusted comment names 0.8.0 where
  // the manifest says 0.9.1, so a genuine signature must not vouch for a different version. A
  // signed comment without a version and a signed file that isn't an archive give `other`, since
  // the signature itself holds there.
  const Case cases[] = {
      {"another file's", artifact, key_.sign("another program", "version:0.9.1"),
       UpdateErrorKind::signature},
      {"another key's", artifact, stranger.sign(artifact, "version:0.9.1"),
       UpdateErrorKind::signature},
      {"an older version's", artifact, key_.sign(artifact, "version:0.8.0"),
       UpdateErrorKind::signature},
      {"one naming no version", artifact, key_.sign(artifact, "timestamp:1"),
       UpdateErrorKind::other},
      {"a damaged", artifact, "untrusted comment: x\n", UpdateErrorKind::signature},
      {"a signed file that isn't the pair's archive", not_an_archive,
       key_.sign(not_an_archive, "version:0.9.1"), UpdateErrorKind::other},
  };
  for (const auto& c : cases) {
    publish("0.9.1", c.published, c.signature);
    auto outcome = run();
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.name << ": " << outcome.error().text;
    // kept_ is shared by all the cases, so an update wrongly kept would show in the case that kept
    // it.
    EXPECT_FALSE(kept_.holds()) << c.name;
    EXPECT_NE(notice_.current_update_state().phase, UpdatePhase::ready) << c.name;
  }
}

TEST_F(CheckAndDownload, NothingNewerMeansUpToDate) {
  // Equal, older and pre-release: 0.9.0-rc1 sorts before 0.9.0. The empty file and signature must
  // not cause an error, so the version has to settle the matter before either is used.
  for (const char* version : {"0.9.0", "0.8.9", "0.9.0-rc1"}) {
    publish(version, "", "");
    auto outcome = run();
    ASSERT_TRUE(outcome.ok()) << version << ": " << outcome.error().text;
    EXPECT_FALSE(*outcome) << version;
  }
  standin::Reply nothing;
  nothing.status = 204;
  site_.on("GET", "/download/latest.json", nothing);
  auto outcome = run();
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(notice_.current_update_state().phase, UpdatePhase::none);
}

TEST_F(CheckAndDownload, ASlowUpdateSiteLeavesTheBlockingPoolFree) {
  standin::Reply slow = standin::Reply::json(204, "");
  // Longer than the 5 seconds the local job gets below. With a shorter delay a full pool could
  // free up in time and the test would pass anyway.
  slow.delay = 6s;
  site_.on("GET", "/download/latest.json", slow);
  // Two more than the pool has threads: if each waiting check held one, none would be left for the
  // local job.
  constexpr int kChecks = kBlockingThreads + 2;
  auto ended = std::make_shared<std::atomic<int>>(0);
  std::function<UpdaterResult<Updater>()> build = [c = config()] { return Updater::build(c); };
  // Everything the checks use comes in as arguments: a coroutine's frame keeps those, never
  // the captures of a lambda that is gone by the time it resumes.
  auto task = [](Notice& notice, KeptUpdate& kept, std::function<UpdaterResult<Updater>()> build,
                 std::shared_ptr<std::atomic<int>> ended) -> Task<void> {
    (void)co_await check_and_download_update(notice, kept, std::move(build));
    ++*ended;
  };
  for (int i = 0; i < kChecks; ++i) spawn(task(notice_, kept_, build, ended), "check-test");
  // The local job may start only once every request has arrived, or some checks might not be
  // waiting yet.
  ASSERT_TRUE(site_.wait_for("GET", "/download/latest.json", kChecks));

  // Local work still runs at once while every check waits on the site.
  std::promise<bool> ran;
  auto local = [&]() -> Task<void> {
    auto job = [] { return true; };
    auto done = co_await blocking(std::move(job));
    ran.set_value(done.ok());
  };
  spawn(local(), "local-step");
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  // Still zero, so the job ran during the checks' wait and not after it.
  EXPECT_EQ(*ended, 0);
  // The checks use this fixture's notice: they end before it goes.
  EXPECT_TRUE(eventually([&] { return *ended == kChecks; }, 30s));
}

TEST_F(CheckAndDownload, FailuresComeWithTheirKinds) {
  struct Case {
    const char* name;
    std::function<void(standin::Standin&)> script;
    std::function<void(UpdaterConfig&)> configure;
    UpdateErrorKind kind;
  };
  auto manifest = [](std::string body) {
    // Copies body, because the returned function runs later, when the parameter is gone.
    return [body](standin::Standin& s) {
      s.on("GET", "/download/latest.json", standin::Reply::json(200, body));
    };
  };
  auto none = [](UpdaterConfig&) {};
  // No answer or a server error is `unreachable`; an answer that can't be used and a configuration
  // that's refused are `other`.
  const Case cases[] = {
      {"a dropped connection",
       [](standin::Standin& s) { s.on("GET", "/download/latest.json", standin::Reply::dropped()); },
       none, UpdateErrorKind::unreachable},
      {"a server error",
       [](standin::Standin& s) {
         s.on("GET", "/download/latest.json", standin::Reply::json(500, "{}"));
       },
       none, UpdateErrorKind::unreachable},
      {"no manifest", manifest("<html>"), none, UpdateErrorKind::other},
      {"no version", manifest(R"({"platforms":{}})"), none, UpdateErrorKind::other},
      {"no file for this system", manifest(R"({"version":"1.0.0","platforms":{}})"), none,
       UpdateErrorKind::other},
      {"a plain-http download elsewhere",
       manifest(R"({"version":"1.0.0","platforms":{")" + current_platform() +
                R"(":{"url":"http://example.com/v","signature":"AAAA"}}})"),
       none, UpdateErrorKind::other},
      {"no key", [](standin::Standin&) {}, [](UpdaterConfig& c) { c.pubkey.clear(); },
       UpdateErrorKind::other},
      {"a plain-http endpoint elsewhere", [](standin::Standin&) {},
       [](UpdaterConfig& c) { c.endpoints = {"http://updates.example.com/download/latest.json"}; },
       UpdateErrorKind::other},
  };
  for (const auto& c : cases) {
    c.script(site_);
    // The new local is already in scope in its own initializer and hides the method, hence
    // `this->`.
    UpdaterConfig config = this->config();
    c.configure(config);
    // Requests add up over the cases, so the count is compared with the one from just before this
    // run.
    const std::size_t before = site_.requests().size();
    auto outcome = run(config);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.name << ": " << outcome.error().text;
    if (std::string_view(c.name) == "no key") {
      EXPECT_EQ(site_.requests().size(), before);  // refused before asking anyone
    }
  }
}

}  // namespace
}  // namespace vesko::updates

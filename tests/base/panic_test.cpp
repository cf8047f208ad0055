/*
 * Checks the three ways a failure is reported: run_guarded catches and logs what a body throws,
 * the panic hook logs an exception that escapes a thread before the process dies, and fatal prints
 * its message and exits. The last two end the process, so they run as death tests in a child.
 */
#include "base/panic.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "base/log.h"

namespace vesko {
namespace {

TEST(RunGuarded, LogsWhatEscapesAndReturns) {
  struct Case {
    std::function<void()> body;
    std::string logged;
  } cases[] = {
      {[] { throw std::runtime_error("disk on fire"); },
       "panic: thread 'notes-writer' panicked: disk on fire"},
      {[] { throw 42; },
       "panic: thread 'notes-writer' panicked: an exception that is not a std::exception"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    bool after = false;
    run_guarded("notes-writer", [&] {
      c.body();
      // Never reached in these cases: the exception leaves the body first, and run_guarded still
      // returns normally to the test.
      after = true;
    });
    EXPECT_FALSE(after);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "vesko_lib");
    EXPECT_EQ(records[0].message, c.logged);
  }

  log::Capture quiet;
  bool ran = false;
  run_guarded("calm", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(quiet.records().empty());
}

// An exception that escapes a thread is logged by the hook, and the previous handler (the
// standard library's, which names the exception on standard error) still runs and ends the process.
TEST(PanicHookDeathTest, LogsThenCallsThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the test binary afresh for the child, so init and the hook act there
  // and not in the parent. The log file is a duplicate of standard error, because that is the
  // stream the pattern is matched against.
  EXPECT_DEATH(
      {
        log::LogOptions options;
        options.filter = *log::parse_filter("vesko_lib=info");
        options.console = false;
        options.file = UniqueFd(::dup(STDERR_FILENO));
        (void)log::init(std::move(options));
        install_panic_hook();
        install_panic_hook();  // installing twice must not loop
        std::thread t([] {
          pthread_setname_np(pthread_self(), "vesko-audio");
          throw std::runtime_error("device vanished");
        });
        t.join();
      },
      "ERROR vesko_lib: panic: thread 'vesko-audio' panicked: device vanished(.|\n)*"
      "terminate called after throwing an instance of 'std::runtime_error'");
}

TEST(FatalDeathTest, ReportsAndExitsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Needs a normal exit with this status; a process killed by a signal, as abort does, would not
  // match.
  EXPECT_EXIT(fatal("error while building Vesko"), testing::ExitedWithCode(101),
              "panicked: error while building Vesko");
}

}  // namespace
}  // namespace vesko

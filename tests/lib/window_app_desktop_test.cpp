// The window application as a user meets it: a quiet start at login keeps the main window
// hidden, starting the program again shows it and ends the second copy, and closing the
// window only hides it.
#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/child_process.h"

// Xlib last: its macros would clash with the test framework's names.
#include "support/x_screen.h"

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

TEST(WindowApplication, QuietStartSecondStartAndCloseOnlyHides) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  testing_support::XScreen screen;
  ASSERT_TRUE(screen.ok());

  // A signed-in user, so the start at login may stay hidden.
  const std::string user = "window-test-" + std::to_string(getpid());
  auto keyring = platform::make_secret_service_store();
  if (!keyring->write(kAppIdentifier, user, "token-of-the-test"))
    GTEST_SKIP() << "needs a secret service";

  testing_support::TempDir root("vesko-app");
  fs::create_directories(root / "config" / "com.korvenal.vesko");
  std::ofstream(root / "config" / "com.korvenal.vesko" / "settings.json")
      << R"({"username":")" << user << R"(","setup_done":true})";
  const auto env = own_folders(root.path());
  const fs::path log = root / "state" / "com.korvenal.vesko" / "vesko.log";

  auto first = start_child({VESKO_BINARY, "--autostart"}, env);
  close(first.stdin_fd);
  ASSERT_TRUE(wait_until([&] { return slurp(log).find(" ready on linux") != std::string::npos; }))
      << slurp(log);
  // A window never shown may not even exist on the X server yet.
  EXPECT_FALSE(screen.viewable(screen.find(first.pid, "Vesko")))
      << "a start at login keeps the window hidden";
  EXPECT_EQ(slurp(log).find("showing the window"), std::string::npos);

  auto second = start_child({VESKO_BINARY}, env);
  close(second.stdin_fd);
  std::optional<int> code;
  ASSERT_TRUE(wait_until([&] { return (code = poll_child(second.pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  ::Window main = 0;
  ASSERT_TRUE(wait_until([&] { return screen.viewable(main = screen.find(first.pid, "Vesko")); }))
      << "the second start shows it";
  EXPECT_NE(slurp(log).find("started again"), std::string::npos);

  screen.request_close(main);
  EXPECT_TRUE(wait_until([&] { return !screen.viewable(main); })) << "closing hides the window";
  // Closing the window never ends the program: the next start is still handed to it, and it
  // shows the same window again.
  auto third = start_child({VESKO_BINARY}, env);
  close(third.stdin_fd);
  ASSERT_TRUE(wait_until([&] { return (code = poll_child(third.pid)).has_value(); }));
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_until([&] { return screen.viewable(main); })) << slurp(log);
  EXPECT_FALSE(poll_child(first.pid).has_value());

  kill(first.pid, SIGTERM);
  wait_child(first.pid);
  for (int fd : {first.stdout_fd, first.stderr_fd, second.stdout_fd, second.stderr_fd,
                 third.stdout_fd, third.stderr_fd})
    close(fd);
  (void)keyring->remove(kAppIdentifier, user);
}

}  // namespace
}  // namespace vesko

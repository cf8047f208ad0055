// The store refuses to run on the thread that runs the event loop: there a wait for the store
// lock freezes every window. The refusal ends the process at once, in debug and test builds.
#include <glib.h>
#include <gtest/gtest.h>

#include "store/queries.h"
#include "store_fixture.h"

namespace vesko::store {
namespace {

using testing::TempDir;

TEST(StoreOnTheEventLoop, ACallThereEndsTheProcessWithTheReason) {
#ifdef NDEBUG
  GTEST_SKIP() << "the guard is in debug and test builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  History h(dir / "history.db");
  EXPECT_DEATH(
      {
        // What the GTK main loop holds while it dispatches a page's command.
        g_main_context_acquire(g_main_context_default());
        (void)count_by_period(h, std::nullopt, std::nullopt, true);
      },
      "a store operation was called on the event-loop thread");
  // The same call from a thread that doesn't hold the loop goes through.
  auto n = count_by_period(h, std::nullopt, std::nullopt, true);
  EXPECT_TRUE(n.ok()) << n.error();
}

}  // namespace
}  // namespace vesko::store

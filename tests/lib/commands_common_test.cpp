#include "lib/commands_common.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/commands_recovery.h"
#include "lib/commands_search.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

// A handle without the recovery and summary subsystems: their commands refuse, and none of
// them reaches for what isn't there.
TEST(SubsystemCommands, RefuseWhenTheHandleHasNoSubsystem) {
  App app;
  Dispatcher dispatcher{testing_support::no_inline_target()};
  register_recovery_commands(dispatcher, app);
  register_search_commands(dispatcher, app);
  struct Case {
    const char* command;
    std::string refusal;
  };
  const Case cases[] = {
      {"recover_all", "Recovery isn't available."},
      {"recover_pending", "Recovery isn't available."},
      {"summary_state", std::string(kNotAvailableText)},
      {"summary_batch_start", std::string(kNotAvailableText)},
  };
  for (const Case& c : cases) {
    auto answer = testing_support::call_parsed(dispatcher, c.command);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.sentence(), c.refusal) << c.command;
  }
}

}  // namespace
}  // namespace vesko::lib

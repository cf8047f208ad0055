#include "base/program_file.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

// The login item, the assistant's set-up and the updater name what command_of gives for the
// window part's own file; a wrong answer starts, shows or replaces the wrong file.
TEST(ProgramFile, TheWindowPartNamesItsCommand) {
  struct Case {
    const char* running;
    const char* command;
  } cases[] = {
      {"/opt/v/vesko-window", "/opt/v/vesko"},
      {"/opt/v/vesko", "/opt/v/vesko"},
      {"/opt/v/renamed-window", "/opt/v/renamed"},
      {"/opt/v/-window", "/opt/v/-window"},  // no command name left to take
      {"/opt/v/vesko-window.old", "/opt/v/vesko-window.old"},
      {"/opt/vesko-window/vesko", "/opt/vesko-window/vesko"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_of(c.running), c.command) << c.running;
  EXPECT_EQ(command_of(window_part_of("/opt/v/vesko")), "/opt/v/vesko");
}

}  // namespace
}  // namespace vesko

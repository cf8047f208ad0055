/*
 * Checks that MCP mode is chosen by the first argument alone, matched exactly in case and spacing,
 * with an empty list giving false.
 */
#include "lib/entry.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(IsMcpMode, OnlyTheExactFirstWord) {
  struct Case {
    std::vector<std::string> args;
    bool mcp;
  } cases[] = {
      {{"mcp"}, true},   {{"mcp", "extra"}, true},  // the server reports the usage error itself
      {{}, false},       {{"--autostart", "mcp"}, false},
      {{"MCP"}, false},  {{"Mcp"}, false},
      {{"mcpx"}, false}, {{" mcp"}, false},
      {{""}, false},
  };
  // EXPECT lets later cases run after a mismatch, so the message prints the arguments that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(is_mcp_mode(c.args), c.mcp) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace vesko

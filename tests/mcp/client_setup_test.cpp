// The set-up texts for connecting an assistant.
#include "mcp/client_setup.h"

#include <gtest/gtest.h>

namespace vesko::mcp {
namespace {

TEST(ClientSetup, QuotesThePathInCommandsOnly) {
  McpStatus s = mcp_client_setup(true, std::string("/opt/My Apps/vesko"));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.binary, "/opt/My Apps/vesko");
  EXPECT_EQ(s.claude_code, "claude mcp add vesko -- \"/opt/My Apps/vesko\" mcp");
  EXPECT_EQ(s.generic_command, "\"/opt/My Apps/vesko\" mcp");
  EXPECT_EQ(mcp_client_setup(false, std::string("/usr/bin/vesko")).generic_command,
            "\"/usr/bin/vesko\" mcp");
}

TEST(ClientSetup, DesktopDocumentListsArgsBeforeCommandAndEscapes) {
  McpStatus s = mcp_client_setup(false, std::string("/a\\b/vesko"));
  EXPECT_EQ(s.claude_desktop,
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"vesko\": {\n"
            "      \"args\": [\n"
            "        \"mcp\"\n"
            "      ],\n"
            "      \"command\": \"/a\\\\b/vesko\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(mcp_client_setup(false, std::nullopt).binary, "vesko");
}

}  // namespace
}  // namespace vesko::mcp

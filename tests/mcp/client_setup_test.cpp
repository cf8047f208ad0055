// The set-up texts for connecting an assistant.
#include "mcp/client_setup.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vesko::mcp {
namespace {

TEST(ClientSetup, QuotesThePathForAShellInCommandsOnly) {
  struct Case {
    const char* path;
    const char* quoted;
  };
  // What a shell must take as one plain word: nothing in it runs or ends the quoting.
  for (const Case& c : {Case{"/usr/bin/vesko", "'/usr/bin/vesko'"},
                        Case{"/opt/My Apps/vesko", "'/opt/My Apps/vesko'"},
                        Case{"/tmp/$(touch x)/`id`/vesko", "'/tmp/$(touch x)/`id`/vesko'"},
                        Case{"/tmp/a\"b/vesko", "'/tmp/a\"b/vesko'"},
                        Case{"/tmp/it's/vesko", "'/tmp/it'\\''s/vesko'"}}) {
    McpStatus s = mcp_client_setup(true, std::string(c.path));
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.binary, c.path);
    EXPECT_EQ(s.claude_code, std::string("claude mcp add vesko -- ") + c.quoted + " mcp");
    EXPECT_EQ(s.generic_command, std::string(c.quoted) + " mcp");
  }
}

TEST(ClientSetup, TheQuotedPathIsOneWordToARealShell) {
  const std::string path = "/tmp/it's $(echo no) `echo no` \"q\" \\ $HOME/vesko";
  std::string command = mcp_client_setup(false, path).generic_command;
  command.replace(command.size() - 4, 4, "");  // " mcp"
  // popen hands the line to /bin/sh, as pasting it into a terminal would.
  FILE* sh = ::popen(("printf '%s' " + command).c_str(), "r");
  ASSERT_NE(sh, nullptr);
  std::string got;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;) got.append(buf, n);
  EXPECT_EQ(::pclose(sh), 0);
  EXPECT_EQ(got, path);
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

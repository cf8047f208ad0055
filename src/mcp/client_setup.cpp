#include "mcp/client_setup.h"

#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "base/json.h"
#include "base/program_file.h"
#include "base/text.h"

namespace vesko::mcp {

std::optional<std::string> executable_path() {
  auto command = running_command();
  if (!command) return std::nullopt;
  return decode_utf8_lossy(command->string());
}

namespace {

// The path as one word for a POSIX shell: between single quotes, inside which nothing is
// special, each single quote of the path closing the quotes, escaped, and opening them again.
// Double quotes would leave `$(...)`, backticks and `"` live in a pasted command.
std::string shell_quoted(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

McpStatus mcp_client_setup(bool enabled, const std::optional<std::string>& binary) {
  const std::string path = binary.value_or("vesko");
  const std::string quoted = shell_quoted(path);
  // Keys in byte order, as the assistant's own file lists them: args before command.
  json::Writer w(true);
  w.begin_object();
  w.key("mcpServers");
  w.begin_object();
  w.key("vesko");
  w.begin_object();
  w.key("args");
  w.begin_array();
  w.string("mcp");
  w.end_array();
  w.key("command");
  w.string(path);
  w.end_object();
  w.end_object();
  w.end_object();

  McpStatus status;
  status.enabled = enabled;
  status.binary = path;
  status.claude_desktop = w.take();
  // The same file as the assistant keeps it on Linux, in the XDG configuration folder.
  status.claude_desktop_file = "~/.config/Claude/claude_desktop_config.json";
  status.claude_code = fmt::format("claude mcp add {} -- {} mcp", "vesko", quoted);
  status.generic_command = fmt::format("{} mcp", quoted);
  return status;
}

}  // namespace vesko::mcp

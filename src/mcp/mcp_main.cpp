#include "mcp/mcp_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/core.h>

namespace vesko::mcp {

int mcp_main(std::string_view, const std::vector<std::string>& args) {
  if (!args.empty()) {
    fmt::print(stderr, "vesko mcp takes no arguments (got {}). Usage: vesko mcp\n", args.front());
    return 2;
  }
  // The tools themselves come later; until then the server reads its input to the end, so a
  // client that starts it sees it stay up until it closes the pipe.
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return 0;
}

}  // namespace vesko::mcp

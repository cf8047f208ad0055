// The command users start. It links none of the desktop libraries, so the tools server, which an
// assistant starts for every conversation, loads only what it uses.
#include <string>
#include <vector>

#include "lib/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (vesko::is_mcp_mode(args)) return vesko::serve_tools(args);
  return vesko::exec_window_part(argv);
}

#include "lib/entry.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "base/folders.h"
#include "base/program_file.h"
#include "lib/window_part.h"
#include "mcp/mcp_main.h"
#include "notes/markdown.h"
#include "search/library_search.h"

namespace vesko {

bool is_mcp_mode(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "mcp";
}

int serve_tools(const std::vector<std::string>& args) {
  // Nothing else is set up, so the server can run beside a running window application.
  mcp::McpHooks hooks{
      search::search_library,
      [](store::History& h, std::int64_t id) { notes::update_note_file(h, id, false); },
      notes::render_note_markdown};
  return mcp::mcp_main(kAppIdentifier, std::vector<std::string>(args.begin() + 1, args.end()),
                       std::move(hooks));
}

int exec_window_part(char** argv) {
  std::error_code ec;
  const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fmt::print(stderr, "vesko: can't find the running program: {}\n", ec.message());
    return 1;
  }
  const std::filesystem::path part = window_part_of(command);
  if (auto ready = ensure_window_part(command, part); !ready) {
    fmt::print(stderr, "vesko: can't start the window application: {}\n", ready.error());
    return 1;
  }
  ::execv(part.c_str(), argv);
  fmt::print(stderr, "vesko: can't start {}: {}\n", part.string(), std::strerror(errno));
  return 1;
}

}  // namespace vesko

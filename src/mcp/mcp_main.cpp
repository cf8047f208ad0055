#include "mcp/mcp_main.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "base/folders.h"
#include "base/text.h"
#include "mcp/line_reader.h"
#include "mcp/server.h"
#include "store/history.h"

namespace vesko::mcp {

namespace {

void write_line(const std::string& text) {
  std::string out = text + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    throw IoError{n < 0 ? errno : EIO};
  }
}

// Closing the last connection would first copy the whole write-ahead log into history.db and
// sync it, which on a large library under a busy disk holds the server's exit for seconds
// while the assistant waits. The log is synced at every commit, so nothing is lost: the next
// connection to open, the window application's or the next server's, takes it over. A log
// still marked pending holds deleted text, so that one is cleared on close as before.
void keep_log_on_close(store::History& history) {
  const std::string key = history.wal_key();
  if (key.empty() || store::wal_pending(store::WalPending::query, key)) return;
  (void)history.run([](store::Connection& c) -> Status {
    sqlite3_db_config(c.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return {};
  });
}

std::optional<std::filesystem::path> app_folder(std::optional<std::filesystem::path> dir,
                                                std::string_view identifier) {
  if (!dir) return std::nullopt;
  return dir->parent_path() / std::string(identifier);
}

}  // namespace

int mcp_main(std::string_view identifier, const std::vector<std::string>& args,
             McpLibrary& library) {
  if (!args.empty()) {
    fmt::print(stderr, "vesko mcp takes no arguments (got {}). Usage: vesko mcp\n", args.front());
    return 2;
  }
  auto config = app_folder(folders::config_dir(), identifier);
  auto data = app_folder(folders::data_dir(), identifier);
  if (!config || !data) {
    fmt::print(stderr, "vesko mcp: can't find this computer's config and data folders.\n");
    return 1;
  }
  // A client that hangs up must end the server through a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  McpContext context(*config / "settings.json", (*data / "history.db").string(), library);
  LineReader reader(STDIN_FILENO);
  try {
    while (true) {
      LineReader::Line line = reader.next();
      if (line.kind == LineReader::Kind::end) {
        keep_log_on_close(context.history);
        return 0;
      }
      if (line.kind == LineReader::Kind::too_long) {
        write_line(too_long_line());
        continue;
      }
      // A blank line is skipped whole, the checkpoint retry included; invalid bytes are never
      // white space, so the raw bytes tell as well as the decoded text would.
      if (trim_white_space(line.bytes).empty()) continue;
      if (auto reply = mcp_reply_line(context, line.bytes)) write_line(*reply);
      context.history.retry_wal_checkpoint();
    }
  } catch (const IoError& e) {
    keep_log_on_close(context.history);
    fmt::print(stderr, "vesko mcp: {}\n", std::strerror(e.code));
    return 1;
  }
}

}  // namespace vesko::mcp

/*
 * Takes one of two paths for a starting command. When the first word is "mcp", the tools server
 * runs in this process, with an adapter that passes its calls to the search and notes code.
 * Otherwise the process is replaced by the window part: its path is derived from the running
 * command, and the file is opened, checked and executed through one descriptor. Failures on this
 * second path end in one function that prints, logs and yields exit code 1.
 */
#include "lib/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "base/folders.h"
#include "base/log.h"
#include "base/program_file.h"
#include "base/unique_fd.h"
#include "lib/log_file.h"
#include "mcp/mcp_main.h"
#include "notes/markdown.h"
#include "search/library_search.h"

extern char** environ;

namespace vesko {

namespace {

// A start from a menu or at login has no terminal: the sentence goes to the log as well.
int refuse(const std::string& sentence) {
  fmt::print(stderr, "vesko: {}\n", sentence);
  // A log that can't be opened or set up is passed over; the exit code is 1 either way.
  if (auto file = open_log_file()) {
    log::LogOptions options;
    options.filter = log::filter_from_env();
    // The sentence is already on stderr, so the console would show it twice.
    options.console = false;
    options.file = std::move(*file);
    if (log::init(std::move(options))) {
      log::error("vesko_lib", "start: {}", sentence);
      log::flush();
    }
  }
  return 1;
}

}  // namespace

bool is_mcp_mode(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "mcp";
}

namespace {

// The library search and the notes' Markdown files, for the tools.
class ToolsLibrary final : public mcp::McpLibrary {
 public:
  Result<SearchResults> search_library(store::History& history, const SearchArgs& args,
                                       bool with_dictations) override {
    return search::search_library(history, args, with_dictations);
  }
  void update_note_file(store::History& history, std::int64_t note_id) override {
    notes::update_note_file(history, note_id, false);
  }
  std::string render_note_markdown(const Note& note) override {
    return notes::render_note_markdown(note);
  }
};

}  // namespace

int serve_tools(const std::vector<std::string>& args) {
  // Nothing else is set up, so the server can run beside a running window application.
  ToolsLibrary library;
  // Dropping the first word needs a non-empty `args`, which is_mcp_mode establishes beforehand.
  return mcp::mcp_main(kAppIdentifier, std::vector<std::string>(args.begin() + 1, args.end()),
                       library);
}

Status check_window_part(const std::filesystem::path& part, mode_t mode, uid_t owner, uid_t user) {
  constexpr std::string_view kReinstall = "Install Vesko again";
  if (!S_ISREG(mode))
    return err(fmt::format("Vesko won't start {}: it is not a regular file. {}.", part.string(),
                           kReinstall));
  // Root's files pass for everyone: user 1000 may start files of uid 1000 or 0, not of uid 1001.
  if (owner != user && owner != 0)
    return err(fmt::format(
        "Vesko won't start {}: it belongs to another user (uid {}), not to you or root. {}, or "
        "give the file to root.",
        part.string(), owner, kReinstall));
  // Either write bit is enough to refuse: 0755 passes, 0775 has the group bit 0020 and fails. The
  // mask 07777 strips the file type, so 0100775 is shown as 0775.
  if ((mode & (S_IWGRP | S_IWOTH)) != 0)
    return err(fmt::format(
        "Vesko won't start {}: users other than its owner can change it (mode {:04o}). {}, or make "
        "it writable by its owner only.",
        part.string(), mode & 07777, kReinstall));
  return {};
}

int exec_window_part(char** argv) {
  auto command = running_command();
  if (!command) return refuse(fmt::format("Vesko can't start: {}", command.error()));
  const std::filesystem::path part = window_part_of(*command);
  // The checks and the exec are made on one open file, so the file can't be swapped between
  // them.
  UniqueFd file(::open(part.c_str(), O_PATH | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT)
      return refuse(fmt::format(
          "Vesko can't start: its window application {} is missing. Install Vesko again, with "
          "vesko and vesko-window in the same folder.",
          part.string()));
    return refuse(fmt::format("Vesko can't start: {} can't be opened: {}.", part.string(),
                              std::strerror(errno)));
  }
  // An O_PATH descriptor can't be read from, but fstat and fexecve accept it.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return refuse(fmt::format("Vesko can't start: {} can't be read: {}.", part.string(),
                              std::strerror(errno)));
  if (auto fit = check_window_part(part, st.st_mode, st.st_uid, ::geteuid()); !fit)
    return refuse(fit.error());
  ::fexecve(file.get(), argv, environ);
  // Reached only when fexecve failed, as a successful one doesn't return.
  return refuse(fmt::format("Vesko can't start {}: {}.", part.string(), std::strerror(errno)));
}

}  // namespace vesko

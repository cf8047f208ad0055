/*
 * Saves exported text where the user chooses. save_export_body cleans the proposed name, finds a
 * free variant in Downloads or else the home folder, waits for the Save dialog, and hands the
 * write to blocking(). The write fills a temporary file beside the target and renames it into
 * place.
 */
#include "notes/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "notes/chars.h"
#include "notes/note_files.h"

namespace vesko::notes {

namespace fs = std::filesystem;

namespace {

constexpr int kTempAttempts = 100;
constexpr int kMaxCopies = 999;

// Looks at the entry itself without following links, so a dangling link still counts as a taken
// name.
bool exists_entry(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

// Only an absolute path is accepted; an empty or relative value is treated as unset.
std::optional<std::string> env_value(const Getenv& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return v;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::u32string chars = to_chars(text);
  // Each refused or control character, line breaks included, is replaced one for one, so the name
  // keeps its length in characters.
  for (char32_t& c : chars) {
    if (refused_in_file_names(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = '-';
  }
  return to_utf8(chars);
}

// Leading dots are removed so the export isn't a hidden file. A name such as "..." has nothing
// left and gets the fallback.
std::string export_file_name(std::string_view name) {
  std::string clean = sanitize_file_name(name);
  std::string_view rest = trim_white_space(clean);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  if (rest.empty()) return "Vesko history.txt";
  return std::string(rest);
}

std::string export_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "txt";
  return std::string(name.substr(dot + 1));
}

// If "talk.md" is taken, "talk (2).md" is tried, and so on up to 999; after that the original name
// is returned. The name is only a proposal: nothing is created or reserved.
std::string free_name_in_folder(const fs::path& folder, std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string extension = export_extension(name);
  for (int n = 1; n <= kMaxCopies; ++n) {
    std::string candidate = n == 1 ? fmt::format("{}.{}", stem, extension)
                                   : fmt::format("{} ({}).{}", stem, n, extension);
    if (!exists_entry(folder / candidate)) return candidate;
  }
  return std::string(name);
}

std::string filter_label(std::string_view extension) {
  if (extension == "md") return "Markdown";
  if (extension == "json") return "JSON";
  if (extension == "txt") return "Text";
  if (extension == "csv") return "CSV";
  if (extension == "srt") return "SRT subtitles";
  if (extension == "vtt") return "WebVTT";
  return upper_full(extension);
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
  // An extension the user typed is kept, even if it differs from the proposed one.
  if (path.filename().has_extension()) return path;
  fs::path out = path;
  out += ".";
  out += std::string(extension);
  return out;
}

// Until the rename, `path` keeps its old contents, and a failure before it removes the temporary
// file. The rename replaces the old file, so the result takes `mode`, reduced by the umask, and
// not the old file's permissions.
Status write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return err("no file name");
  fs::path folder = path.parent_path();
  // A bare file name has no parent path, but the temporary file and the folder sync below both
  // need one.
  if (folder.empty()) folder = ".";

  fs::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTempAttempts && !fd; ++attempt) {
    temp = folder / fmt::format(".{}.{}-{}.tmp", name.string(), ::getpid(), attempt);
    // O_EXCL makes a name that exists fail instead of being reused. Only that failure moves on to
    // the next number; others end the attempt.
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return err(os_error_text(errno));
  }
  if (!fd) return err("no free temporary file name");

  // Each step runs only if the one before succeeded. The data is synced before the rename, so a
  // crash shouldn't leave the final name on unwritten contents, and release() stops UniqueFd from
  // closing the descriptor a second time.
  Status written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = err(os_error_text(errno));
  if (written && ::close(fd.release()) != 0) written = err(os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = err(os_error_text(errno));
  if (!written) {
    fd.reset();
    ::unlink(temp.c_str());
    return written;
  }
  // Only the rename's durability depends on this; the file itself is already in place.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

namespace {

Result<fs::path> downloads_folder(const Getenv& env) {
  auto home = env_value(env, "HOME");
  std::optional<fs::path> config;
  if (auto c = env_value(env, "XDG_CONFIG_HOME")) {
    config = fs::path(*c);
  } else if (home) {
    config = fs::path(*home) / ".config";
  }
  // HOME is needed even when XDG_CONFIG_HOME is set, because the entries are resolved against it.
  if (!config || !home) return err("The Downloads folder isn't known.");
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return err("The Downloads folder isn't known.");
  // user-dirs.dirs quotes and expands every entry alike; the documents reader handles the
  // format, so the downloads line is handed to it under the key it looks for.
  std::string text;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = trim_white_space(line);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    // The key must open the trimmed line, so an entry commented out with '#' is skipped.
    if (l.substr(0, key.size()) == key) {
      text += "XDG_DOCUMENTS_DIR";
      text += l.substr(key.size());
      text += '\n';
    }
  }
  if (auto dir = folders::parse_documents_dir(text, *home)) return *dir;
  return err("The Downloads folder isn't known.");
}

Result<fs::path> home_folder(const Getenv& env) {
  if (auto home = env_value(env, "HOME")) return fs::path(*home);
  return err("Your home folder can't be found: HOME isn't set.");
}

}  // namespace

// Both lookups are kept as results, failures included, so an unknown Downloads folder matters only
// when save_export_body chooses between them.
ExportFolders export_folders_from_env(const Getenv& env) {
  return {downloads_folder(env), home_folder(env)};
}

// The reply has three outcomes: an error, an empty optional when the user cancels, or the saved
// path. `dialog` and `folders` are held by reference across the awaits, so they must outlive the
// task.
Task<Result<std::optional<std::string>>> save_export_body(SaveDialog& dialog,
                                                          const ExportFolders& folders,
                                                          std::string name, std::string contents) {
  using Reply = Result<std::optional<std::string>>;
  // When neither folder is known, the home folder's error is the one reported.
  const Result<fs::path>& folder = folders.downloads ? folders.downloads : folders.home;
  if (!folder) co_return Reply(err(folder.error()));
  std::string proposed = export_file_name(name);
  std::string extension = export_extension(proposed);

  SaveDialogRequest request;
  request.folder = *folder;
  request.file_name = free_name_in_folder(*folder, proposed);
  request.filter_label = filter_label(extension);
  request.extensions = {extension};
  SaveDialogOutcome outcome = co_await dialog.ask(std::move(request));

  switch (outcome.kind) {
    case SaveDialogOutcome::Kind::not_shown:
      co_return Reply(err("The Save dialog didn't open."));
    case SaveDialogOutcome::Kind::cancelled:
      co_return Reply(std::optional<std::string>());
    case SaveDialogOutcome::Kind::chosen:
      break;
  }
  if (!outcome.path) co_return Reply(err(outcome.location_error));
  fs::path target = with_extension(*outcome.path, extension);

  // The closure owns its path and contents, so the blocking work doesn't lean on this coroutine's
  // variables.
  auto work = [target, contents = std::move(contents)]() {
    // Saved among the notes, an export is as private as the notes beside it.
    const auto notes = notes_folder();
    std::error_code ec;
    // Compares the folders themselves and not their spelling, so a link to the notes folder also
    // gets owner-only permissions.
    const bool among_notes = notes && fs::equivalent(target.parent_path(), *notes, ec);
    return write_file_atomically(target, contents, among_notes ? 0600 : 0666);
  };
  Status saved = co_await blocking(std::move(work));
  if (!saved)
    co_return Reply(err(fmt::format("Couldn't save \"{}\": {}.", target.filename().string(),
                                    os_failure_reason(saved.error()))));
  co_return Reply(std::optional<std::string>(target.string()));
}

}  // namespace vesko::notes

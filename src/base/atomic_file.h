// Files written so that a crash or a full disk never leaves a half-written file in place of a
// good one, and creations and moves that never overwrite what another writer made.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace vesko {

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// Why a file operation failed, as the end of a sentence a person reads: "the disk is full",
// "Vesko doesn't have permission". Common failures have their own words; any other is the
// system's text in lower case, without its number.
std::string os_failure_reason(int errnum);
// The same for an error text that ends in os_error_text's "(os error N)" or is one of the
// library database's own texts for a full or failing disk; any other text is returned
// as it is.
std::string os_failure_reason(std::string_view error_text);
// The errno an error text ends in ("(os error N)"), or the one that the database's text for a
// full or failing disk stands for; none for any other text.
std::optional<int> error_number_of(std::string_view error_text);

// Writes all of `bytes` to `fd`, going on after interruptions and short writes.
Status write_all(int fd, std::string_view bytes);

// Writes `bytes` to a temporary file beside `target` (or to `tmp` when given, which is replaced
// if a crash left it behind), syncs it, renames it over `target` and syncs the folder. A
// replaced file keeps its permissions. On failure the temporary is removed, `target` is left as
// it was, and the error carries the system's text.
// A new file is made with `mode` (less the umask).
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const std::optional<std::filesystem::path>& tmp = std::nullopt,
                         mode_t mode = 0666);

// Creates `path` for writing, failing ("File exists (os error 17)") when anything is there.
Result<UniqueFd> create_exclusive(const std::filesystem::path& path, mode_t mode = 0666);

// fopen's "wb" ("wbx" when exclusive) for a file of the user's alone: a new file is 0600.
// Null with errno set on failure.
std::FILE* open_private_stream(const std::filesystem::path& path, bool exclusive);

// Moves `from` to `to`, failing when `to` exists, with no moment at which both could be lost.
Status rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vesko

#include "lib/log_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <system_error>

namespace vesko {

std::optional<UniqueFd> open_log_file(const Getenv& env) {
  auto folder = folders::log_dir(env);
  if (!folder) return std::nullopt;
  if (!folders::make_private_folder(*folder)) return std::nullopt;

  auto path = *folder / "vesko.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && needs_rollover(static_cast<std::uint64_t>(st.st_size))) {
    // A failed move leaves the old file growing, which is better than no log at all.
    (void)::rename(path.c_str(), (*folder / "vesko.log.old").c_str());
  }
  // The log names notes, applications and errors: the user's alone.
  auto fd = folders::open_private_file(path, true);
  if (!fd) return std::nullopt;
  return std::move(*fd);
}

}  // namespace vesko

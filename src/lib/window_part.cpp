/*
 * Keeps the window part on disk in step with the one inside the command. ensure_window_part works
 * backwards from the end of the command file to find the carried part, compares its digest with
 * that of the copy on disk, and goes on to write_part when the two differ or the copy yields no
 * digest. Reads use absolute offsets, so the helpers depend on no shared file position.
 */
#include "lib/window_part.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace vesko {

namespace {

constexpr std::size_t kLengthBytes = 8;

// Gives -1 when the size can't be read, which the callers' minimum-size checks then treat as a
// file that is too short.
off_t file_size(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Exactly `n` bytes at `offset`, or nothing.
std::optional<std::string> read_at(int fd, off_t offset, std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out.data() + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return out;
}

// The digest of the window part whose bytes end at `end`; nothing when they don't end with the
// mark.
std::optional<std::string> digest_before(int fd, off_t end) {
  const std::size_t tail = kDigestBytes + kPartMark.size();
  if (end < static_cast<off_t>(tail)) return std::nullopt;
  auto bytes = read_at(fd, end - static_cast<off_t>(tail), tail);
  if (!bytes || std::string_view(*bytes).substr(kDigestBytes) != kPartMark) return std::nullopt;
  return bytes->substr(0, kDigestBytes);
}

Status write_part(const std::filesystem::path& part, std::string_view bytes) {
  std::filesystem::path tmp = part;
  tmp += fmt::format(".{}.tmp", ::getpid());
  ::unlink(tmp.c_str());  // one a crash of this same process id left behind
  auto fd = create_exclusive(tmp, 0755);
  if (!fd) return err(fmt::format("creating {}: {}", tmp.string(), fd.error()));
  Status written = write_all(fd->get(), bytes);
  // Synced before the rename, so that the final name isn't put on bytes that may not have reached
  // the disk.
  if (written && ::fsync(fd->get()) != 0) written = err(os_error_text(errno));
  if (written && ::rename(tmp.c_str(), part.c_str()) != 0) written = err(os_error_text(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return err(fmt::format("writing {}: {}", part.string(), written.error()));
  }
  return {};
}

}  // namespace

Status ensure_window_part(const std::filesystem::path& command, const std::filesystem::path& part) {
  UniqueFd own(::open(command.c_str(), O_RDONLY | O_CLOEXEC));
  if (!own) return err(fmt::format("reading {}: {}", command.string(), os_error_text(errno)));
  const off_t size = file_size(own.get());
  const std::size_t trailer = kLengthBytes + kCarriedMark.size();
  if (size < static_cast<off_t>(trailer)) return {};
  auto tail = read_at(own.get(), size - static_cast<off_t>(trailer), trailer);
  if (!tail || std::string_view(*tail).substr(kLengthBytes) != kCarriedMark) return {};

  std::uint64_t length = 0;
  // Lowest byte first: 00 10 followed by six zero bytes gives 0x10 << 8 = 4096. The unsigned char
  // cast keeps a byte such as 0x90 from being sign-extended over the higher bits.
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    length |= static_cast<std::uint64_t>(static_cast<unsigned char>((*tail)[i])) << (8 * i);
  const off_t end = size - static_cast<off_t>(trailer);
  // Checked before length is used, since a larger one would make the start offset below negative.
  if (length > static_cast<std::uint64_t>(end))
    return err(
        fmt::format("{} is damaged: the window part it carries is cut short", command.string()));
  auto carried = digest_before(own.get(), end);
  if (!carried)
    return err(
        fmt::format("{} is damaged: the window part it carries has no digest", command.string()));

  if (UniqueFd beside(::open(part.c_str(), O_RDONLY | O_CLOEXEC)); beside) {
    auto present = digest_before(beside.get(), file_size(beside.get()));
    // carried holds a value by now, so a copy without a digest never compares equal and is
    // replaced.
    if (present == carried) return {};
  }
  // In a command of 1000 bytes the trailer takes 8 + 25, so end is 967, and a length of 400 starts
  // the part at 567.
  auto bytes = read_at(own.get(), end - static_cast<off_t>(length), length);
  if (!bytes) return err(fmt::format("reading {}: {}", command.string(), os_error_text(errno)));
  return write_part(part, *bytes);
}

}  // namespace vesko

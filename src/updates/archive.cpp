// Written here rather than bound to an archive library: the one layout read is two regular
// files in plain tar blocks, and everything else is refused.
#include "updates/archive.h"

#include <fmt/core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vesko::updates {
namespace {

constexpr std::size_t kBlock = 512;

// A header's octal number field: digits, then a NUL or spaces. Large sizes in the base-256 form
// are refused: no executable needs them.
std::optional<std::uint64_t> octal(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (; i < field.size(); ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return value;
}

// The header's checksum: every byte, the checksum field counted as spaces.
bool checksum_holds(std::string_view header) {
  const auto stored = octal(header.substr(148, 8));
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == *stored;
}

std::string_view c_string(std::string_view field) {
  return field.substr(0, field.find('\0'));
}

}  // namespace

Result<ProgramPair> read_update_archive(std::string_view archive) {
  std::optional<std::string_view> command, window_part;
  std::size_t at = 0;
  for (;;) {
    if (archive.size() - at < kBlock) return err("the archive ends inside a header");
    const std::string_view header = archive.substr(at, kBlock);
    at += kBlock;
    if (header.find_first_not_of('\0') == std::string_view::npos) break;  // the end blocks
    if (!checksum_holds(header)) return err("a header of the archive is damaged");
    const std::string_view name = c_string(header.substr(0, 100));
    const bool posix = header.substr(257, 6) == std::string_view("ustar\0", 6);
    if (posix && header[345] != '\0')
      return err(fmt::format("the archive holds a file in a folder: {}", name));
    const char type = header[156];
    if (type != '0' && type != '\0')
      return err(fmt::format("the archive holds {}, which is not a regular file", name));
    const auto size = octal(header.substr(124, 12));
    if (!size) return err(fmt::format("the archive gives no size for {}", name));
    if (*size > archive.size() - at) return err(fmt::format("the archive ends inside {}", name));
    const std::string_view bytes = archive.substr(at, *size);
    at += (*size + kBlock - 1) / kBlock * kBlock;
    if (at > archive.size()) at = archive.size();

    std::optional<std::string_view>* slot = name == kArchiveCommand      ? &command
                                            : name == kArchiveWindowPart ? &window_part
                                                                         : nullptr;
    if (!slot) return err(fmt::format("the archive holds a file it shouldn't: {}", name));
    if (*slot) return err(fmt::format("the archive holds {} twice", name));
    if (bytes.empty()) return err(fmt::format("the archive's {} is empty", name));
    *slot = bytes;
  }
  if (!command) return err(fmt::format("the archive holds no {}", kArchiveCommand));
  if (!window_part) return err(fmt::format("the archive holds no {}", kArchiveWindowPart));
  return ProgramPair{*command, *window_part};
}

}  // namespace vesko::updates

// An update replaces one file, the command, so a build that can be updated carries its window
// part inside the command: the window part's bytes appended after the command's own, then their
// length and a mark. The window part ends with its build's digest and a mark of its own, which
// is how the copy beside the command is known to be this build's without reading it whole.
//
//   command     = <executable> <window part> <length: 8 bytes, little-endian> kCarriedMark
//   window part = <executable> <digest: 32 bytes> kPartMark
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vesko {

inline constexpr std::string_view kCarriedMark = "vesko:window-part:carried";
inline constexpr std::string_view kPartMark = "vesko:window-part:digest";
inline constexpr std::size_t kDigestBytes = 32;

// Writes the window part that `command` carries to `part` unless `part` already holds that
// build (by digest). A command that carries none leaves `part` alone. The file is written
// beside `part` and renamed over it, so a start at the same moment runs the old or the new one,
// never half of one.
Status ensure_window_part(const std::filesystem::path& command, const std::filesystem::path& part);

}  // namespace vesko

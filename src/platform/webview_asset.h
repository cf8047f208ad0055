// The asset scheme's rules: which file an address names, whether it may be served, and which
// bytes of it a Range header asks for. Audio players seek with ranges, so they are honoured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace vesko::platform {

// The address of a file under the asset scheme: the path percent-encoded as one component
// after `base` (for example "asset://localhost/").
std::string asset_url(std::string_view base, std::string_view path);

// The file path an asset address's path part names ("/%2Fhome%2F..." or "/home/..."),
// percent-decoded exactly once. Fails for a path that is not absolute or holds a NUL.
Result<std::string> asset_path(std::string_view url_path);

struct AssetFile {
  UniqueFd fd;
  std::string path;  // canonical
  std::uint64_t size = 0;
};

enum class AssetRefusal { not_found, outside_scope };

// Opens `path` for serving when, with "." and ".." and every symbolic link resolved, it is a
// regular file below one of `roots`. Roots that don't exist are skipped; a file that is not
// there is not_found, anything else refused is outside_scope.
Result<AssetFile, AssetRefusal> open_asset(std::string_view path,
                                           const std::vector<std::string>& roots);

struct ByteRange {
  enum Kind { whole, partial, unsatisfiable } kind = whole;
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive
};

// The part of a file of `size` bytes that a Range header asks for. A missing, malformed or
// multi-range header means the whole file (multiple ranges are not worth serving for audio);
// a range that starts past the end is unsatisfiable. Bounded ranges longer than `max_bytes`
// are shortened, which HTTP allows: the reply's Content-Range says what was sent.
ByteRange parse_range(std::string_view header, std::uint64_t size, std::uint64_t max_bytes);

// The content type of a file served through the asset scheme, by its extension.
std::string asset_content_type(std::string_view path);

}  // namespace vesko::platform

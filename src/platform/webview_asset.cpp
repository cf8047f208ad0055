/*
 * Turns file paths into addresses and back, opens the named file if it lies below a permitted
 * root, and works out which bytes and content type to answer with. The functions keep no state
 * between calls; Connection::respond chains them: asset_path decodes the address, open_asset
 * checks and opens the result on the blocking pool, and the size it reports goes to parse_range.
 * The open descriptor travels with the result, so later reads use the very file that was checked.
 */
#include "platform/webview_asset.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace vesko::platform {

namespace {

// The path with every link, "." and ".." resolved; empty with errno set when it can't be.
std::string canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// Both paths must be canonical. The slash test keeps root "/data/rec" from admitting
// "/data/recordings/a.wav", and the root itself does not count as below.
bool below(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The whole text must be digits: a sign, trailing characters or a value too large for 64 bits
// fails.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string asset_url(std::string_view base, std::string_view path) {
  // With no reserved characters allowed, "/" becomes "%2F" too, so the path stays one component.
  std::unique_ptr<char, decltype(&g_free)> escaped(
      g_uri_escape_string(std::string(path).c_str(), nullptr, false), &g_free);
  return std::string(base) + escaped.get();
}

Result<std::string> asset_path(std::string_view url_path) {
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  // Cut before decoding, so a "?" or "#" in a file name, sent as "%3F" or "%23", survives.
  auto cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  std::string encoded(url_path);
  // g_uri_unescape_string refuses "%00" and returns null for malformed escapes.
  std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(encoded.c_str(), nullptr),
                                                   &g_free);
  if (!decoded) return err("The file address is malformed.");
  std::string path(decoded.get());
  if (path.empty() || path.front() != '/') return err("The file address names no absolute path.");
  return path;
}

Result<AssetFile, AssetRefusal> open_asset(std::string_view path,
                                           const std::vector<std::string>& roots) {
  const std::string real = canonical(std::string(path));
  if (real.empty())
    return err(errno == ENOENT ? AssetRefusal::not_found : AssetRefusal::outside_scope);
  bool allowed = false;
  for (const auto& root : roots) {
    const std::string real_root = canonical(root);
    // A root that can't be resolved comes back empty, and below() would accept every absolute path
    // for it, hence the empty check.
    if (!real_root.empty() && below(real, real_root)) allowed = true;
  }
  if (!allowed) return err(AssetRefusal::outside_scope);

  // O_NOFOLLOW makes the open fail if the last component has become a link since it was resolved.
  UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd) return err(errno == ENOENT ? AssetRefusal::not_found : AssetRefusal::outside_scope);
  // A folder on the way may have been swapped for a link since the check: what counts is the
  // file actually opened.
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  ssize_t n = readlink(proc.c_str(), link, sizeof link);
  // readlink cuts long targets silently and adds no terminator, so a completely filled buffer
  // counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link ||
      std::string_view(link, static_cast<std::size_t>(n)) != real)
    return err(AssetRefusal::outside_scope);
  struct stat st {};
  // Asked of the descriptor, not the path, so type and size belong to the opened file. Folders are
  // refused here.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err(AssetRefusal::outside_scope);
  return AssetFile{std::move(fd), real, static_cast<std::uint64_t>(st.st_size)};
}

ByteRange parse_range(std::string_view header, std::uint64_t size, std::uint64_t max_bytes) {
  // An empty file gives 0-0, the same as a file of one byte, so callers must check the size before
  // computing a length.
  ByteRange whole{ByteRange::whole, 0, size ? size - 1 : 0};
  std::string h = trim(header);
  if (h.size() < 6 || g_ascii_strncasecmp(h.c_str(), "bytes=", 6) != 0) return whole;
  std::string_view spec = std::string_view(h).substr(6);
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string first_text = trim(spec.substr(0, dash));
  std::string last_text = trim(spec.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {
    // "bytes=-N": the last N bytes.
    std::uint64_t suffix = 0;
    if (!parse_u64(last_text, suffix)) return whole;
    if (suffix == 0 || size == 0) return {ByteRange::unsatisfiable, 0, 0};
    // For 1000 bytes, "bytes=-300" gives 700-999; a suffix longer than the file gives all of it.
    first = size - std::min(suffix, size);
    last = size - 1;
  } else {
    if (!parse_u64(first_text, first)) return whole;
    if (last_text.empty()) {
      last = size ? size - 1 : 0;
    } else {
      if (!parse_u64(last_text, last) || last < first) return whole;
      last = std::min(last, size ? size - 1 : 0);
      // With max_bytes 256, "bytes=100-900" of 1000 bytes becomes 100-355. If first lies past the
      // end, the value computed here is discarded by the check below.
      if (last - first + 1 > max_bytes) last = first + max_bytes - 1;
    }
    if (first >= size) return {ByteRange::unsatisfiable, 0, 0};
  }
  return {ByteRange::partial, first, last};
}

std::string asset_content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},   {".opus", "audio/ogg"}, {".flac", "audio/flac"},
      {".webm", "audio/webm"}, {".mp4", "video/mp4"},  {".md", "text/markdown; charset=utf-8"},
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".txt", "text/plain; charset=utf-8"},
  };
  auto dot = path.rfind('.');
  // A dot followed by a slash belongs to a folder name, as in "/takes.old/one", and is no
  // extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

}  // namespace vesko::platform

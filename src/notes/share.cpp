/*
 * Removes entries from the share folder on the evidence of their names alone. Both sweeps take a
 * complete listing first, parse each name, and hand the matches to one removal helper that logs
 * what it can't delete. The age sweep reads the stamp before the first dash; the note sweep reads
 * the id after the last "-note". At start the age sweep runs as a blocking job inside a spawned
 * task, so the caller doesn't wait for the disk.
 */
#include "notes/share.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/runtime.h"
#include "base/text.h"

namespace vesko::notes {

namespace fs = std::filesystem;

namespace {

using u128 = unsigned __int128;

// "1741352700000" or "+1741352700000"; nothing else, and no more than 128 bits.
std::optional<u128> read_stamp(std::string_view s) {
  // One plus sign is dropped, so "+" alone ends up empty and is refused like an empty string.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  u128 value = 0;
  constexpr u128 kMax = ~u128(0);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With a maximum of
    // 255 and the digit 6 the bound is (255 - 6) / 10 = 24: 24 may grow to 246, while 25 would
    // become 256 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string entry_name(const fs::directory_entry& entry) {
  return decode_utf8_lossy(entry.path().filename().native());
}

// An entry is a folder and goes with everything inside; a link goes alone, never its target.
std::error_code remove_entry(const fs::path& p) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link to a folder is seen as a link and never reaches
  // remove_all.
  auto st = fs::symlink_status(p, ec);
  if (ec) return ec;
  if (fs::is_symlink(st)) {
    fs::remove(p, ec);
  } else if (fs::is_directory(st)) {
    fs::remove_all(p, ec);
  } else {
    // A plain file stays where it is and is reported as a failure.
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  return ec;
}

bool remove_logged(const fs::directory_entry& entry, const std::string& name) {
  if (auto ec = remove_entry(entry.path())) {
    log::warn(kShareTarget, "share: deleting {}: {}", name, os_error_text(ec.value()));
    return false;
  }
  return true;
}

// The folder's entries, or none when it can't be listed.
std::optional<std::vector<fs::directory_entry>> list(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  return entries;
}

}  // namespace

fs::path share_folder(const fs::path& cache_folder) {
  return cache_folder / "share";
}

void sweep_old_share_entries(const fs::path& folder, std::chrono::system_clock::time_point now) {
  auto entries = list(folder);
  if (!entries) return;
  using namespace std::chrono;
  auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return;  // a clock before 1970 can't date anything
  // The cast relies on the negative check above: -1 would turn into the largest 128-bit value and
  // make every stamp look old.
  u128 now_ms = static_cast<u128>(duration_cast<milliseconds>(since_epoch).count());
  for (const auto& entry : *entries) {
    std::string name = entry_name(entry);
    auto dash = name.find('-');
    if (dash == std::string::npos) continue;
    auto stamp = read_stamp(std::string_view(name).substr(0, dash));
    if (!stamp) continue;
    // The future check has to come first, since the unsigned subtraction would wrap. An entry
    // exactly 86,400,000 ms old is kept; one millisecond more and it goes.
    if (*stamp > now_ms || now_ms - *stamp <= static_cast<u128>(SHARE_KEEP_MS)) continue;
    remove_logged(entry, name);
  }
}

std::uint64_t sweep_share_files(const fs::path& folder, const std::vector<std::int64_t>& note_ids) {
  auto entries = list(folder);
  if (!entries) return 0;
  std::uint64_t failed = 0;
  for (const auto& entry : *entries) {
    std::string name = entry_name(entry);
    auto at = name.rfind("-note");
    if (at == std::string::npos) continue;
    // The 5 is the length of "-note": in "1741352700000-note42" the match is at 13, so the id is
    // read from 18 and gives 42.
    auto id = parse_int64(std::string_view(name).substr(at + 5));
    if (!id || std::find(note_ids.begin(), note_ids.end(), *id) == note_ids.end()) continue;
    if (!remove_logged(entry, name)) ++failed;
  }
  return failed;
}

namespace {

// The path is taken by value so that it lives in the coroutine's frame after start_share_sweep has
// returned.
Task<void> sweep_share_folder(fs::path folder) {
  // Named, not a temporary of the co_await: g++ 12 would destroy the capture twice.
  auto sweep = [folder] { sweep_old_share_entries(folder, std::chrono::system_clock::now()); };
  if (auto swept = co_await blocking(std::move(sweep)); !swept)
    log::error(kShareTarget, "share: sweeping {}: {}", folder.string(), swept.error());
}

}  // namespace

void start_share_sweep(const std::optional<fs::path>& cache_folder) {
  if (!cache_folder) return;
  spawn(sweep_share_folder(share_folder(*cache_folder)), "share sweep");
}

}  // namespace vesko::notes

#include "updates/markers.h"

#include <system_error>

namespace vesko::updates {

namespace fs = std::filesystem;

bool take_start_quietly(const fs::path& config_dir, fs::file_time_type now) {
  const fs::path marker = config_dir / kStartQuietlyMarker;
  std::error_code ec;
  const auto modified = fs::last_write_time(marker, ec);
  if (ec) return false;
  // A marker dated after `now` was not left by the restart that is starting: the clock was set
  // back since, or the file came from elsewhere. Either way it says nothing about this start.
  const auto age = now - modified;
  const bool fresh = age >= fs::file_time_type::duration::zero() && age < kStartQuietlyFresh;
  const bool removed = fs::remove(marker, ec) && !ec;
  return fresh && removed;
}

bool take_reopen_window(const fs::path& config_dir, std::atomic<bool>& came_back) {
  std::error_code ec;
  if (!fs::remove(config_dir / kReopenWindowMarker, ec) || ec) return false;
  came_back = true;
  return true;
}

}  // namespace vesko::updates

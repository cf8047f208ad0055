// The markers an update leaves beside settings.json so the restarted program comes back in the
// window state it left: "start-quietly" (stay hidden, unless it is stale) and "reopen-window".
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>

namespace vesko::updates {

inline constexpr const char* kStartQuietlyMarker = "start-quietly";
inline constexpr const char* kReopenWindowMarker = "reopen-window";
// A start-quietly marker older than this belongs to some earlier restart and is ignored.
inline constexpr std::chrono::seconds kStartQuietlyFresh{600};

// True when the marker existed, was modified less than 600 s before `now` (and not after it)
// and could be deleted. It is always deleted when present, fresh or not.
bool take_start_quietly(
    const std::filesystem::path& config_dir,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// True when the marker existed and could be deleted; then `came_back` is set.
bool take_reopen_window(const std::filesystem::path& config_dir, std::atomic<bool>& came_back);

}  // namespace vesko::updates

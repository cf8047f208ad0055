// The share folder ("share" in the cache folder) holds entries made for sharing a note, each a
// folder named "<epoch ms>-note<id>". This program makes none itself; these sweeps keep the
// folder clean of whatever entries of that form are there: old ones at every start, and a
// deleted note's entries when the note goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vesko::notes {

inline constexpr std::string_view kShareTarget = "vesko_lib::share";
inline constexpr std::int64_t SHARE_KEEP_MS = 86'400'000;

// "share" in the cache folder.
std::filesystem::path share_folder(const std::filesystem::path& cache_folder);

// Removes the entries stamped more than a day before `now`. Entries stamped in the future,
// names of another form and a missing folder are left alone; a failed removal is logged.
void sweep_old_share_entries(const std::filesystem::path& folder,
                             std::chrono::system_clock::time_point now);

// Removes the entries of the given notes; the number whose removal failed.
std::uint64_t sweep_share_files(const std::filesystem::path& folder,
                                const std::vector<std::int64_t>& note_ids);

// The start pass: the old entries of the share folder in `cache_folder`, on a thread of its
// own that ends when done. Nothing starts when there is no cache folder.
void start_share_sweep(const std::optional<std::filesystem::path>& cache_folder);

}  // namespace vesko::notes

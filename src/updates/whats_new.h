// The note of what the running version brings, shown once on the main window after an update.
// update-notice.json in the configuration folder records which version's note was seen (or
// found not to be needed); a fresh installation shows nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/events.h"
#include "updates/update_state.h"

namespace vesko::updates {

inline constexpr std::string_view kUpdateNoticeFile = "update-notice.json";

// The first paragraph under "## {version} (" of the release notes, its lines joined by single
// spaces; none when the heading or the paragraph is missing. Author comments are ignored.
std::optional<std::string> whats_new_summary(std::string_view notes, std::string_view version);

// Decides the notice for `version` and records the version as seen where no notice is due.
// `config_dir` is none when the configuration folder can't be determined.
std::optional<WhatsNew> decide_whats_new(bool setup_done,
                                         const std::optional<std::filesystem::path>& config_dir,
                                         std::string_view version, std::string_view notes);

// At start-up: the running version against the notes carried in the executable, into the slot.
void prepare_whats_new(Notice& notice, bool setup_done,
                       const std::optional<std::filesystem::path>& config_dir);

// Empties the slot; a notice that was there is recorded as seen.
void dismiss_whats_new(Notice& notice, const std::optional<std::filesystem::path>& config_dir);

// Failures are logged and otherwise ignored: the worst outcome is the note shown once more.
void write_whats_new_seen(const std::optional<std::filesystem::path>& config_dir,
                          std::string_view version);

}  // namespace vesko::updates

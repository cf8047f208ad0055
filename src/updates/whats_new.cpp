/*
 * Decides whether the main window shows a note about the running version, and remembers in a small
 * file which version has been dealt with. At start-up prepare_whats_new puts the decision into the
 * notice slot, and dismiss_whats_new later empties the slot and records the version. When no note
 * is due, or the notes hold no summary, the version is recorded at once. A note that is due stays
 * unrecorded until its dismissal, so it comes back at the next start if the program ends first.
 */
#include "updates/whats_new.h"

#include <fmt/format.h>

#include <vector>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "records/summary.h"
#include "updates/release_notes.h"
#include "updates/version.h"

namespace vesko::updates {
namespace {

constexpr std::string_view kLogTarget = "vesko_lib::update_notice";

std::string without_comments(std::string_view text) {
  std::string out;
  while (true) {
    auto open = text.find("<!--");
    if (open == std::string_view::npos) break;
    out.append(text.substr(0, open));
    // The search starts behind the four opening characters, so the dashes of "<!-->" can't also
    // serve as the end of the comment.
    auto close = text.find("-->", open + 4);
    if (close == std::string_view::npos) return out;  // an unclosed comment runs to the end
    text.remove_prefix(close + 3);
  }
  out.append(text);
  return out;
}

// The lines are views into `text`, which must outlive them. An empty text gives one empty line,
// and a final line feed adds an empty line at the end.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool blank(std::string_view line) {
  return trim_white_space(line).empty();
}

// A missing, unreadable or malformed file counts as no version seen.
std::optional<std::string> read_seen_version(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto seen = read_seen(*text);
  if (!seen) return std::nullopt;
  return seen->whats_new_seen;
}

}  // namespace

std::optional<std::string> whats_new_summary(std::string_view notes, std::string_view version) {
  // Kept in a local of its own because the lines below point into it.
  std::string text = without_comments(notes);
  // The space and bracket after the version end the match, so 0.9.1 doesn't find the heading of
  // 0.9.10.
  std::string heading = fmt::format("## {} (", version);
  auto lines = split_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with(heading)) ++i;
  if (i == lines.size()) return std::nullopt;
  ++i;
  while (i < lines.size() && blank(lines[i])) ++i;
  std::string summary;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A heading followed directly by a list item or another heading leaves the summary empty,
    // which counts as no summary.
    if (blank(line) || line.starts_with("- ") || line.starts_with("## ")) break;
    if (!summary.empty()) summary += ' ';
    summary.append(trim_white_space(line));
  }
  if (summary.empty()) return std::nullopt;
  return summary;
}

std::optional<WhatsNew> decide_whats_new(bool setup_done,
                                         const std::optional<std::filesystem::path>& config_dir,
                                         std::string_view version, std::string_view notes) {
  std::optional<std::string> seen;
  if (config_dir) seen = read_seen_version(*config_dir / kUpdateNoticeFile);

  bool due = false;
  if (seen) {
    // The usual start: this version is already recorded, so the file isn't written again.
    if (*seen == version) return std::nullopt;
    auto old = parse_version_parts(*seen);
    auto now = parse_version_parts(version);
    // An older or unreadable version on either side is not due. The write below then replaces the
    // recorded version, so after going back from 0.9.2 to 0.9.1, a later return to 0.9.2 is due
    // again.
    due = old && now && compare_versions(*now, *old) == std::strong_ordering::greater;
  } else {
    // Setup done but no file: updated from a version that kept none.
    due = setup_done;
  }
  if (!due) {
    // A fresh installation comes through here as well, which gives the next update a version to
    // compare with.
    write_whats_new_seen(config_dir, version);
    return std::nullopt;
  }

  auto summary = whats_new_summary(notes, version);
  if (!summary) {
    write_whats_new_seen(config_dir, version);
    return std::nullopt;
  }
  // Nothing is written yet: the note counts as seen only once it is dismissed.
  return WhatsNew{std::string(version), std::move(*summary),
                  release_notes_url(std::string(version))};
}

void prepare_whats_new(Notice& notice, bool setup_done,
                       const std::optional<std::filesystem::path>& config_dir) {
  notice.set_whats_new(
      decide_whats_new(setup_done, config_dir, running_version(), release_notes()));
}

void dismiss_whats_new(Notice& notice, const std::optional<std::filesystem::path>& config_dir) {
  // The version comes from the notice that was taken, and an empty slot writes nothing.
  if (auto taken = notice.take_whats_new()) write_whats_new_seen(config_dir, taken->version);
}

void write_whats_new_seen(const std::optional<std::filesystem::path>& config_dir,
                          std::string_view version) {
  if (!config_dir) return;
  std::filesystem::path file = *config_dir / kUpdateNoticeFile;
  // The folder may not exist yet, so it is made before the file. If that fails, the write isn't
  // tried and one warning is logged.
  if (Status made = folders::make_private_folder(*config_dir); !made) {
    log::warn(kLogTarget, "saving {}: {}", file.string(), made.error());
    return;
  }
  Status written = write_file_atomic(file, write_seen(Seen{std::string(version)}));
  if (!written) log::warn(kLogTarget, "saving {}: {}", file.string(), written.error());
}

}  // namespace vesko::updates

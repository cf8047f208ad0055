/*
 * Renders a note as Markdown text and brings its file on disk up to date with the library row.
 * render_note_markdown builds the text from the note alone, leaving out sections that have nothing
 * to show. rewrite_note_file holds the locks while it reads the row, renders it and replaces the
 * file, so that rewrites in this process follow one another.
 */
#include "notes/markdown.h"

#include <sys/stat.h>

#include <cmath>
#include <mutex>

#include <fmt/core.h>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "notes/chars.h"
#include "notes/dates.h"
#include "notes/note_files.h"
#include "store/library.h"
#include "store/todos.h"

namespace vesko::notes {

namespace {

// One rewrite at a time in this process; taken before the store's file lock and the store's
// own lock.
std::mutex note_files_lock;

// True only when each segment has zero for both start and end, as a text without times would. An
// empty list isn't untimed.
bool untimed(const std::vector<Segment>& segments) {
  if (segments.empty()) return false;
  for (const auto& s : segments)
    if (s.start != 0 || s.end != 0) return false;
  return true;
}

// An imported note without a length shows none. Any other is shown as at least a minute: 20
// seconds counts as 60.
std::string header_length(const Note& note) {
  if (note.imported && !(note.seconds > 0)) return {};
  return fmt::format(" · {}", format_length(std::fmax(note.seconds, 60.0)));
}

}  // namespace

// Hours appear only from 3600 seconds on: 65 gives "1:05" and 3725 gives "1:02:05".
std::string markdown_time(double seconds) {
  std::uint64_t total = whole_seconds(seconds);
  if (total >= 3600) {
    return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
  }
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string render_note_markdown(const Note& note) {
  std::string out = fmt::format("# {}\n\n{}{}\n", note.title.empty() ? "Notes" : note.title,
                                long_date(note.created_ms), header_length(note));

  if (!note.tags.empty()) {
    out += '\n';
    for (std::size_t i = 0; i < note.tags.size(); ++i) {
      if (i) out += ' ';
      out += '#';
      out += note.tags[i];
    }
    out += '\n';
  }

  // A summary with blank text counts as none, so its key points and sections are left out too.
  const NoteSummary* summary =
      note.summary && !is_blank(note.summary->summary) ? &*note.summary : nullptr;
  if (summary) {
    out += fmt::format(
        "\n## Summary\n\n_Written by Vesko from the transcript; check anything important._\n\n{}\n",
        trim_white_space(summary->summary));
    if (!summary->key_points.empty()) {
      out += "\n### Key points\n\n";
      for (const auto& point : summary->key_points) out += fmt::format("- {}\n", point);
    }
    for (const auto& section : summary->sections) {
      if (section.items.empty()) continue;
      out += fmt::format("\n### {}\n\n", trim_white_space(section.heading));
      for (const auto& item : section.items) {
        if (item.at) {
          out += fmt::format("- {} ({})\n", item.text, markdown_time(*item.at));
        } else {
          out += fmt::format("- {}\n", item.text);
        }
      }
    }
    // One level lower than in the other branch, because here the to-dos belong under the Summary
    // heading.
    out += store::todos_text(note, fmt::format("### {}", actions_heading_text(*summary)));
  } else {
    out += store::todos_text(note, "## To-dos");
  }

  if (!is_blank(note.my_notes)) {
    out += fmt::format("\n## My notes\n\n{}\n", trim_white_space(note.my_notes));
  }

  if (!note.bookmarks.empty()) {
    out += "\n## Bookmarks\n\n";
    for (const auto& b : note.bookmarks) {
      std::string_view label = trim_white_space(b.label);
      if (label.empty()) {
        out += fmt::format("- {}\n", markdown_time(b.at));
      } else {
        out += fmt::format("- {} {}\n", markdown_time(b.at), label);
      }
    }
  }

  // A recorded note gets this heading even without segments; only an imported one goes without.
  if (!note.segments.empty() || !note.imported) {
    out += "\n## Transcript\n";
    bool timed = !untimed(note.segments);
    for (const auto& s : note.segments) {
      if (s.speaker) {
        std::string at = timed ? fmt::format(" ({})", markdown_time(s.start)) : std::string();
        // The two spaces before the line break are Markdown's hard break: they keep the text on
        // its own line under the speaker.
        out += fmt::format("\n**{}**{}  \n{}\n", *s.speaker, at, s.text);
      } else if (timed) {
        out += fmt::format("\n({})  \n{}\n", markdown_time(s.start), s.text);
      } else {
        out += fmt::format("\n{}\n", s.text);
      }
    }
  }
  return out;
}

NoteFileUpdate rewrite_note_file(store::History& history, std::int64_t note_id,
                                 bool only_when_different) {
  std::lock_guard<std::mutex> in_process(note_files_lock);
  // Without the file lock the rewrite still goes ahead: the tools server may race this one,
  // but a note file left unwritten would be worse than one written twice.
  auto across_processes = history.lock_files();

  // Read after the locks are taken, so a rewrite that had to wait renders the row as it is now and
  // not as it was when it was called.
  auto found = store::get_note(history, note_id);
  if (!found) {
    log::warn(kNotesTarget, "notes: reading note {} to update its file: {}", note_id,
              found.error());
    return NoteFileUpdate::failed;
  }
  if (!*found || !(*found)->transcript_path) return NoteFileUpdate::left;
  const Note& note = **found;
  const std::string& path = *note.transcript_path;

  // A file the user deleted or moved stays that way.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return NoteFileUpdate::left;

  std::string text = render_note_markdown(note);
  // Leaves an identical file untouched. One that can't be read is treated as different and
  // written.
  if (only_when_different) {
    auto current = read_file(path);
    if (current && *current == text) return NoteFileUpdate::left;
  }
  if (auto written = write_file_atomic(path, text, std::nullopt, 0600); !written) {
    log::warn(kNotesTarget, "notes: updating {}: {}", path, written.error());
    return NoteFileUpdate::failed;
  }
  return NoteFileUpdate::written;
}

// False covers both a failure and a file left as it was; callers that must tell them apart use
// rewrite_note_file.
bool update_note_file(store::History& history, std::int64_t note_id, bool only_when_different) {
  return rewrite_note_file(history, note_id, only_when_different) == NoteFileUpdate::written;
}

}  // namespace vesko::notes

// A stored note as a document in one of the five export formats: plain text, Markdown (the
// note's own file), SubRip and WebVTT subtitles, and a deposition-style transcript with
// numbered pages and lines. A pure transformation of a copy of the note; personal data is
// hidden first when asked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/redact.h"
#include "records/replies.h"
#include "records/rows.h"

namespace vesko::notes {

struct ExportResult {
  std::string name;       // the trimmed title, or "Notes"
  std::string file_name;  // "Weekly sync 2026-03-02.txt"
  std::string text;
  RedactionCounts counts;  // all zero without redaction
};

struct Cue {
  std::string text;  // one or two lines
  std::optional<std::string> speaker;
  double start = 0;
  double end = 0;
};

ExportResult render_note_export(Note note, Format format, bool redact);

// The document alone; `date` is the long date, empty when the note has none.
std::string write_export_document(const Note& note, Format format, std::string_view date);

std::vector<Cue> build_cues(const std::vector<Segment>& segments, bool label_speakers);

// Greedy wrapping at `width` characters; a longer word is cut into pieces of its own.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);

// One "[01:15] Dana: We ship Friday." line per turn with text, for the text layout.
std::vector<std::string> transcript_lines(const std::vector<Segment>& segments, bool with_times);

// "01:02:03,457" (`separator` ',') or "01:02:03.457" ('.').
std::string cue_time(double seconds, char separator);
// "01:15" below an hour, "1:02:05" from an hour on.
std::string clock_time(double seconds);

}  // namespace vesko::notes

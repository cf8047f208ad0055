/*
 * Turns one note into the text of an export document and the file name that goes with it. Control
 * enters through render_note_export, which works on its own copy of the note, hides personal data
 * first when asked, builds the name and then has write_export_document pick the writer for the
 * format. The two subtitle writers share build_cues, which splits each segment with wrap_words and
 * divides its time among the pieces; the deposition uses the same wrapping with its own width.
 * Nothing is written to disk and no state is kept between calls.
 */
#include "notes/note_export.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "base/markup.h"
#include "base/text.h"
#include "notes/chars.h"
#include "notes/dates.h"
#include "notes/markdown.h"
#include "store/todos.h"

namespace vesko::notes {

namespace {

constexpr std::size_t kFileTitleChars = 80;
constexpr std::size_t kCueWidth = 42;
// Used only for a segment whose end isn't after its start: 60 characters get 4 seconds, and
// anything under 15 characters is raised to 1 second.
constexpr double kCueCharsPerSecond = 15;
constexpr std::size_t kDepositionWidth = 60;
constexpr std::size_t kDepositionTitleChars = 50;
constexpr std::size_t kLinesPerPage = 25;
// Two digits, two spaces and kDepositionWidth make 64, so the page label ends where the widest
// body line ends. Change these together; a page of 100 lines or more would also outgrow the
// two-digit column.
constexpr std::size_t kHeaderWidth = 64;

std::string_view extension_of(Format format) {
  switch (format) {
    case Format::markdown:
      return "md";
    case Format::srt:
      return "srt";
    case Format::vtt:
      return "vtt";
    case Format::text:
    case Format::deposition:
      break;
  }
  return "txt";
}

// Never returns an empty string, so the documents and the file name always have a title to show.
std::string heading_title(const Note& note) {
  std::string_view t = trim_white_space(note.title);
  return t.empty() ? std::string("Notes") : std::string(t);
}

// Also true for an empty list, so both callers test for emptiness themselves. One segment with a
// time other than zero is enough to show times on all of them.
bool all_untimed(const std::vector<Segment>& segments) {
  return std::all_of(segments.begin(), segments.end(),
                     [](const Segment& s) { return s.start == 0 && s.end == 0; });
}

// Each optional part begins with its own newline, so a part that is left out leaves no gap behind.
std::string write_text(const Note& note, std::string_view date) {
  std::string out = heading_title(note) + "\n";
  if (!date.empty()) out += fmt::format("{}\n", date);
  if (!note.tags.empty()) {
    for (std::size_t i = 0; i < note.tags.size(); ++i) {
      if (i) out += ' ';
      out += "#" + note.tags[i];
    }
    out += '\n';
  }
  // A blank summary text hides the key points and sections too, and the to-dos then fall back to a
  // fixed heading.
  if (note.summary && !is_blank(note.summary->summary)) {
    const NoteSummary& s = *note.summary;
    out += fmt::format("\nSummary\n\n{}\n", trim_white_space(s.summary));
    if (!s.key_points.empty()) {
      out += "\nKey points\n\n";
      for (const auto& point : s.key_points) out += fmt::format("- {}\n", point);
    }
    for (const auto& section : s.sections) {
      // Skipped before the heading is written, so no heading stands without items under it.
      if (section.items.empty()) continue;
      out += fmt::format("\n{}\n\n", trim_white_space(section.heading));
      for (const auto& item : section.items) {
        std::string text = normalize_white_space(item.text);
        if (item.at) {
          out += fmt::format("- {} ({})\n", text, clock_time(*item.at));
        } else {
          out += fmt::format("- {}\n", text);
        }
      }
    }
    out += store::todos_text(note, actions_heading_text(s));
  } else {
    out += store::todos_text(note, "To-dos");
  }
  if (!is_blank(note.my_notes)) {
    out += fmt::format("\nMy notes\n\n{}\n", trim_white_space(note.my_notes));
  }
  if (!note.bookmarks.empty()) {
    out += "\nBookmarks\n\n";
    for (const auto& b : note.bookmarks) {
      std::string_view label = trim_white_space(b.label);
      if (label.empty()) {
        out += fmt::format("- {}\n", clock_time(b.at));
      } else {
        out += fmt::format("- {} {}\n", clock_time(b.at), label);
      }
    }
  }
  bool with_times = note.segments.empty() || !all_untimed(note.segments);
  auto lines = transcript_lines(note.segments, with_times);
  if (!lines.empty()) {
    out += "\nTranscript\n\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += "\n\n";
      out += lines[i];
    }
    out += '\n';
  }
  return out;
}

// SubRip cues carry no speaker field here, so build_cues is asked to put the name into the text,
// where it counts toward the line width.
std::string write_srt(const Note& note) {
  std::string out;
  std::size_t number = 0;
  for (const auto& cue : build_cues(note.segments, true)) {
    out += fmt::format("{}\n{} --> {}\n{}\n\n", ++number, cue_time(cue.start, ','),
                       cue_time(cue.end, ','), cue.text);
  }
  return out;
}

// Escaping comes after the wrapping: an escaped character still counts as one toward the width,
// and no escape sequence is split between lines. The speaker goes into a voice tag on each cue, so
// build_cues adds no label.
std::string write_vtt(const Note& note) {
  std::string out = "WEBVTT\n\n";
  for (const auto& cue : build_cues(note.segments, false)) {
    std::string voice = cue.speaker ? fmt::format("<v {}>", escape_markup(*cue.speaker)) : "";
    out += fmt::format("{} --> {}\n{}{}\n\n", cue_time(cue.start, '.'), cue_time(cue.end, '.'),
                       voice, escape_markup(cue.text));
  }
  return out;
}

std::string write_deposition(const Note& note, std::string_view date) {
  bool no_times = !note.segments.empty() && all_untimed(note.segments);
  std::vector<std::string> body;
  for (const auto& s : note.segments) {
    if (is_blank(s.text)) continue;
    std::string prefix;
    if (s.speaker) {
      prefix = no_times ? fmt::format("{}:", upper_full(*s.speaker))
                        : fmt::format("[{}] {}:", clock_time(s.start), upper_full(*s.speaker));
    } else if (!no_times) {
      prefix = fmt::format("[{}]", clock_time(s.start));
    }
    // The prefix is wrapped with the text and takes up part of the first line's 60 characters.
    // When there is neither speaker nor time it is empty, and wrap_words drops the leading space.
    for (auto& line : wrap_words(fmt::format("{} {}", prefix, s.text), kDepositionWidth))
      body.push_back(std::move(line));
  }

  std::string title = first_chars(heading_title(note), kDepositionTitleChars);
  // Rounds up: 26 lines give (26 + 24) / 25 = 2 pages. A note without text still gets one page of
  // numbered empty lines.
  std::size_t pages = std::max<std::size_t>(1, (body.size() + kLinesPerPage - 1) / kLinesPerPage);
  std::string out;
  for (std::size_t p = 1; p <= pages; ++p) {
    std::string label = fmt::format("Page {}", p);
    std::size_t used = char_count(title) + label.size();
    // A 50-character title with "Page 1" uses 56 columns and gets 8 spaces. Beyond 61 used columns
    // the gap is fixed at 2, which also keeps the unsigned subtraction from wrapping around.
    std::size_t spaces = used + 3 <= kHeaderWidth ? kHeaderWidth - used : 2;
    out += title + std::string(spaces, ' ') + label + "\n";
    // The date stands outside the numbered lines, so the first page still holds 25 of them.
    if (p == 1 && !date.empty()) out += fmt::format("{}\n", date);
    out += '\n';
    for (std::size_t n = 1; n <= kLinesPerPage; ++n) {
      std::size_t index = (p - 1) * kLinesPerPage + n - 1;
      // Past the end of the body the line is empty, which fills the last page up to 25 numbers;
      // trim_end then removes the spaces after the bare number.
      std::string_view line = index < body.size() ? std::string_view(body[index]) : "";
      out += trim_end(fmt::format("{:>2}  {}", n, line));
      out += '\n';
    }
    // The form feed separates pages, so none follows the last one.
    if (p < pages) out += '\f';
  }
  return out;
}

}  // namespace

// Rounds to whole milliseconds before splitting, so a carry reaches every field: 59.9996 becomes
// 60000 ms and prints as 00:01:00 with 000 milliseconds. Negative times and NaN fail the test
// below and print as zero.
std::string cue_time(double seconds, char separator) {
  double scaled = seconds * 1000;
  std::uint64_t ms = 0;
  if (scaled > 0) {
    double rounded = std::round(scaled);
    // Converting a double that doesn't fit the integer type is undefined behaviour, so values from
    // 2^64 up, infinity included, are clamped first.
    ms = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(rounded);
  }
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                     separator, ms % 1000);
}

std::string clock_time(double seconds) {
  std::uint64_t s = whole_seconds(seconds);
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// Widths count decoded characters, not bytes. Lines are never empty, and text of nothing but white
// space gives no lines, which build_cues relies on. The width must be at least 1, or the cutting
// loop would never shorten a word.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::u32string line;
  auto emit = [&](std::u32string_view l) { lines.push_back(to_utf8(l)); };
  std::u32string chars = to_chars(text);
  std::size_t i = 0;
  while (i < chars.size()) {
    if (is_white_space(chars[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < chars.size() && !is_white_space(chars[i])) ++i;
    std::u32string_view word(chars.data() + start, i - start);
    // A 100-character word at width 42 gives pieces of 42 and 42, and the remaining 16 stay open
    // so the next word can join them. The line in progress goes out first to keep the order.
    while (word.size() > width) {
      if (!line.empty()) {
        emit(line);
        line.clear();
      }
      emit(word.substr(0, width));
      word.remove_prefix(width);
    }
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() > width) {
      emit(line);
      line = word;
    } else {
      line += U' ';
      line += word;
    }
  }
  if (!line.empty()) emit(line);
  return lines;
}

// Gives each segment one or more cues of at most two lines, in segment order.
std::vector<Cue> build_cues(const std::vector<Segment>& segments, bool label_speakers) {
  std::vector<Cue> cues;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const Segment& s = segments[k];
    // A blank text gets no label, otherwise the name alone would become a cue.
    std::string source = label_speakers && s.speaker && !is_blank(s.text)
                             ? fmt::format("{}: {}", *s.speaker, s.text)
                             : s.text;
    auto lines = wrap_words(source, kCueWidth);
    // Also keeps the divisions by total below sound: each remaining line has at least one
    // character.
    if (lines.empty()) continue;

    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const auto& l : lines) {
      sizes.push_back(char_count(l));
      total += sizes.back();
    }
    double start = s.start;
    double end = s.end;
    // Written as a negation so that a NaN time is caught too. The estimated end is cut back to the
    // next segment's start when that lies later than this one's.
    if (!(end > start)) {
      end = start + std::max(static_cast<double>(total) / kCueCharsPerSecond, 1.0);
      if (k + 1 < segments.size() && segments[k + 1].start > start)
        end = std::min(end, segments[k + 1].start);
    }
    std::size_t before = 0;
    // Each pair of lines gets time in proportion to its characters. Lines of 40, 40 and 20 over 10
    // seconds give cues of 0 to 8 and 8 to 10; carrying "before" over makes each cue start exactly
    // where the last one ended.
    for (std::size_t l = 0; l < lines.size(); l += 2) {
      Cue cue;
      cue.text = lines[l];
      std::size_t after = before + sizes[l];
      if (l + 1 < lines.size()) {
        cue.text += "\n" + lines[l + 1];
        after += sizes[l + 1];
      }
      cue.speaker = s.speaker;
      double span = end - start;
      cue.start = start + span * static_cast<double>(before) / static_cast<double>(total);
      cue.end = start + span * static_cast<double>(after) / static_cast<double>(total);
      cues.push_back(std::move(cue));
      before = after;
    }
  }
  return cues;
}

std::vector<std::string> transcript_lines(const std::vector<Segment>& segments, bool with_times) {
  std::vector<std::string> lines;
  for (const auto& s : segments) {
    if (is_blank(s.text)) continue;
    std::string prefix = with_times ? fmt::format("[{}] ", clock_time(s.start)) : "";
    std::string text = normalize_white_space(s.text);
    if (s.speaker) {
      lines.push_back(fmt::format("{}{}: {}", prefix, *s.speaker, text));
    } else {
      lines.push_back(prefix + text);
    }
  }
  return lines;
}

std::string write_export_document(const Note& note, Format format, std::string_view date) {
  switch (format) {
    case Format::text:
      return write_text(note, date);
    case Format::markdown:
      return render_note_markdown(note);
    case Format::srt:
      return write_srt(note);
    case Format::vtt:
      return write_vtt(note);
    case Format::deposition:
      return write_deposition(note, date);
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

ExportResult render_note_export(Note note, Format format, bool redact) {
  ExportResult result;
  // Must stay ahead of everything that reads the note, so that the name, the file name and the
  // text all come from the redacted copy.
  if (redact) result.counts = redact_note(note);
  std::string date = long_date(note.created_ms);
  std::string day = short_date(note.created_ms);
  result.name = heading_title(note);

  std::vector<std::string> parts;
  // Trimmed again because the cut at 80 characters can fall right after a space.
  std::string title_part(trim_white_space(first_chars(result.name, kFileTitleChars)));
  for (auto* part : {&title_part, &day}) {
    if (!part->empty()) parts.push_back(*part);
  }
  // Plain text and deposition share the txt extension; this word keeps their file names apart.
  if (format == Format::deposition) parts.emplace_back("deposition");
  std::string stem;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) stem += ' ';
    stem += parts[i];
  }
  result.file_name = fmt::format("{}.{}", stem, extension_of(format));
  result.text = write_export_document(note, format, date);
  return result;
}

}  // namespace vesko::notes

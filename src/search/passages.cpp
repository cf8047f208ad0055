/*
 * Cuts notes and dictations into the passages that scoring compares. build_passages makes one
 * short-lived NoteCandidates per note, which adds its turns, summary parts, own notes, bookmarks
 * and to-dos to the shared Candidates; dictations follow in chunks. Words go through one term
 * table, so the ids in different candidates can be compared. Turns carry only their place in the
 * note and get their lines in select_passages, while the other kinds carry their clipped lines
 * from the start.
 */
#include "search/passages.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "search/matching.h"
#include "search/question_words.h"
#include "store/todos.h"

namespace vesko::search {

namespace {

bool blank(std::string_view s) {
  return !store::has_non_space(s);
}

std::string joined(const std::vector<TranscriptSpan>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out.push_back(' ');
    out += l.text;
  }
  return out;
}

// Makes the candidates of one note; every one shares the note's base passage and title terms.
class NoteCandidates {
 public:
  NoteCandidates(const Note& note, std::size_t position, Candidates& out)
      : note_(note), position_(position), out_(out), timed_(has_times(note)) {
    base_.source = PassageSource{PassageSource::Of::note, note.id};
    base_.title = note.title;
    base_.date = short_date(note.created_ms);
    base_.created_ms = note.created_ms;
    base_.speakers = distinct_speakers(note.segments);
  }

  void build() {
    // Turns are added in transcript order, and boost_neighbours relies on that.
    turns();
    summary();
    my_notes();
    bookmarks();
    todos();
  }

 private:
  // The note's title enters the vocabulary with its first candidate.
  std::size_t title() {
    if (!title_) {
      title_ = out_.titles.size();
      out_.titles.push_back(out_.terms.title_terms(note_.title));
    }
    return *title_;
  }

  void add_terms(ScoredPassage c, const std::optional<std::string>& speaker,
                 std::string_view terms_text) {
    // The buffer is shared by the note's candidates: without clearing it, one candidate would
    // inherit the terms of the last. The speaker's words count too, so a question naming a speaker
    // can match the turn.
    scratch_.clear();
    if (speaker) c.other_words += out_.terms.add_words(*speaker, scratch_);
    c.other_words += out_.terms.add_words(terms_text, scratch_);
    c.terms.assign(scratch_.begin(), scratch_.end());
    c.title = title();
    out_.items.push_back(std::move(c));
  }

  void add(Kind kind, std::vector<TranscriptSpan> lines, std::string_view terms_text) {
    ScoredPassage c;
    c.passage = base_;
    c.passage.kind = kind;
    c.passage.lines = std::move(lines);
    add_terms(std::move(c), std::nullopt, terms_text);
  }

  // A turn is only scored here; the few that are picked are read again from the note.
  void turns() {
    for (std::size_t j = 0; j < note_.segments.size(); ++j) {
      const Segment& s = note_.segments[j];
      if (blank(s.text)) continue;
      ScoredPassage c;
      // j counts blank segments too, so it stays a true index into the note's segments.
      c.turn = TurnPlace{position_, j};
      c.passage.kind = Kind::note;
      c.passage.source = base_.source;
      c.passage.created_ms = base_.created_ms;
      add_terms(std::move(c), s.speaker, s.text);
    }
  }

  void summary() {
    if (!note_.summary || blank(note_.summary->summary)) return;
    const NoteSummary& sum = *note_.summary;
    // Terms come from the whole text and the line from the clipped one, so a match can lie past
    // the part that is shown.
    add(Kind::summary, {TranscriptSpan{{}, {}, clip_text(sum.summary, kSummaryChars)}},
        sum.summary);
    for (const auto& point : sum.key_points) {
      if (blank(point)) continue;
      add(Kind::summary, {TranscriptSpan{{}, {}, clip_text(point, kKeyPointChars)}}, point);
    }
    for (const auto& section : sum.sections) {
      std::vector<TranscriptSpan> lines;
      std::string terms_text;
      // Emits the collected items and starts over; clear also brings the moved-from vector back to
      // a known empty state. With one item more than the limit, a section gives a full passage and
      // a second one of a single line. The heading is shown on each line but is not among the
      // terms.
      auto flush = [&] {
        if (lines.empty()) return;
        add(Kind::summary, std::move(lines), terms_text);
        lines.clear();
        terms_text.clear();
      };
      const std::string_view heading = trim_white_space(section.heading);
      for (const auto& item : section.items) {
        if (blank(item.text)) continue;
        const std::string_view text = trim_white_space(item.text);
        std::optional<double> at = timed_ ? item.at : std::nullopt;
        lines.push_back(TranscriptSpan{
            {}, at, clip_text(fmt::format("{}: {}", heading, text), kSectionItemChars)});
        if (!terms_text.empty()) terms_text.push_back(' ');
        terms_text += text;
        if (lines.size() == kSectionItemsPerPassage) flush();
      }
      flush();
    }
  }

  void my_notes() {
    // Splits at two line breaks in a row. When no such break is left, substr takes the whole rest;
    // a third line break in a row stays at the front of the next piece.
    std::string_view rest = note_.my_notes;
    while (true) {
      const auto end = rest.find("\n\n");
      const std::string_view piece = rest.substr(0, end);
      if (!blank(piece))
        add(Kind::mine, {TranscriptSpan{{}, {}, clip_text(piece, kMyNotesChars)}}, piece);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
  }

  void bookmarks() {
    std::vector<TranscriptSpan> lines;
    for (const auto& b : note_.bookmarks) {
      if (lines.size() == kBookmarksPerPassage) break;
      if (blank(b.label)) continue;
      lines.push_back(TranscriptSpan{{}, b.at, clip_text(b.label, kBookmarkChars)});
    }
    if (lines.empty()) return;
    const std::string terms_text = joined(lines);
    add(Kind::bookmark, std::move(lines), terms_text);
  }

  void todos() {
    const auto items = store::note_todos(note_);
    std::vector<TranscriptSpan> lines;
    for (const auto& item : items) {
      if (lines.size() == kTodosPerPassage) break;
      lines.push_back(
          TranscriptSpan{{}, {}, todo_passage_line(item.task, item.owner, item.due, item.done)});
    }
    if (lines.empty()) return;
    // Joining the finished lines puts the owner, the due text and the done or not done yet wording
    // among the terms as well.
    const std::string terms_text = joined(lines);
    add(Kind::todo, std::move(lines), terms_text);
  }

  const Note& note_;
  std::size_t position_;
  Candidates& out_;
  bool timed_;
  AskPassage base_;
  std::optional<std::size_t> title_;
  std::vector<TermId> scratch_;
};

}  // namespace

bool has_times(const Note& note) {
  if (note.segments.empty()) return true;
  // One nonzero start or end is enough: a first turn that starts at 0 still has an end. A note
  // without turns passes as timed, so its section items keep their times.
  for (const auto& s : note.segments)
    if (s.start != 0 || s.end != 0) return true;
  return false;
}

std::string todo_passage_line(std::string_view task, const std::optional<std::string>& owner,
                              const std::optional<std::string>& due, bool done) {
  // A task "send draft" for "Me" without a due date reads "send draft (for Me, not done yet)"; the
  // status is added in both cases, so the brackets are never empty.
  std::string details;
  if (owner) details += fmt::format("for {}, ", *owner);
  if (due) details += fmt::format("due {}, ", *due);
  details += done ? "done" : "not done yet";
  return clip_text(fmt::format("{} ({})", task, details), kTodoChars);
}

std::vector<std::string> dictation_chunks(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The mark stays with its piece, so joining pieces loses nothing: "3.5" is cut after the point
    // but reads the same again within one chunk. These ASCII bytes never occur inside a longer
    // UTF-8 character.
    if (c == '.' || c == '!' || c == '?' || c == '\n') {
      pieces.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));

  std::vector<std::string> chunks;
  std::string current;
  std::size_t current_chars = 0;
  for (auto piece : pieces) {
    const std::size_t chars = count_code_points(piece);
    // A piece longer than the limit is not cut; it becomes a chunk of its own, and build_passages
    // clips what is shown of it.
    if (!current.empty() && current_chars + chars > kDictationChunkChars) {
      chunks.push_back(std::move(current));
      current.clear();
      current_chars = 0;
    }
    current += piece;
    current_chars += chars;
  }
  if (!blank(current)) chunks.push_back(std::move(current));
  return chunks;
}

Candidates build_passages(const std::vector<Note>& notes,
                          const std::vector<HistoryEntry>& dictations,
                          const std::vector<std::string>& question_words) {
  Candidates out;
  out.terms.keep_words_like(question_words);
  // Room for every turn at once: the candidates are large and a note can have thousands.
  std::size_t turns = 0;
  for (const auto& n : notes) turns += n.segments.size();
  out.items.reserve(turns + 16 * notes.size() + dictations.size());
  for (std::size_t p = 0; p < notes.size(); ++p) NoteCandidates(notes[p], p, out).build();
  for (const auto& entry : dictations) {
    for (const auto& chunk : dictation_chunks(entry.text)) {
      ScoredPassage c;
      c.passage.kind = Kind::dictation;
      c.passage.source = PassageSource{PassageSource::Of::dictation, entry.id};
      c.passage.date = short_date(entry.created_ms);
      c.passage.created_ms = entry.created_ms;
      c.passage.app = entry.app;
      c.passage.lines = {TranscriptSpan{{}, {}, clip_text(chunk, kDictationChunkChars)}};
      // A dictation has no title and no turn, so it gets neither the title bonus nor a share of a
      // neighbour's score.
      c.other_words = out.terms.add_words(chunk, c.terms);
      out.items.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace vesko::search

/*
 * Picks greedily: select_passages drops candidates scoring 0 or less, sorts the rest and hands
 * them best first to one Selection until it is full. consider checks the limits, lets widen turn a
 * transcript turn into a window of lines, clips and trims the result and accepts it only if the
 * total still allows it. Because limits and used turns go to whichever candidate comes first, the
 * order of the calls decides what is kept. take numbers the accepted passages and moves them out,
 * so it comes last.
 */
#include "search/passage_selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "search/matching.h"
#include "search/question_words.h"

namespace vesko::search {

namespace {

struct TurnHash {
  std::size_t operator()(TurnPlace t) const {
    return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(t.note) << 32) ^
                                      static_cast<std::uint64_t>(t.segment));
  }
};

bool blank(std::string_view s) {
  return !store::has_non_space(s);
}

std::size_t line_chars(const std::vector<TranscriptSpan>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += count_code_points(l.text);
  return n;
}

class Selection {
 public:
  explicit Selection(const std::vector<Note>& notes) : notes_(notes) {}

  void consider(const ScoredPassage& candidate) {
    const AskPassage& source = candidate.passage;
    const bool from_note = source.source.of == PassageSource::Of::note;
    // The limit spans all kinds of passage from the note; reading the map here starts the count at
    // 0 for a note not seen yet.
    if (from_note && per_note_[source.source.id] >= kMaxPassagesPerNote) return;
    if (source.kind == Kind::dictation && dictations_ >= kMaxDictationPassages) return;

    AskPassage p = source;
    if (candidate.turn) {
      if (used_.count(*candidate.turn)) return;
      if (!widen(*candidate.turn, p)) return;
    }
    p.title = clip_text(p.title, kTitleChars);
    for (auto& line : p.lines) {
      if (line.speaker) line.speaker = clip_text(*line.speaker, kSpeakerChars);
      line.text = clip_text(line.text, kLineChars);
    }
    // A full window has 4 + 1 + 4 = 9 lines, so the last one goes here. The matched line survives,
    // as widen puts it at position 4 or earlier.
    if (p.lines.size() > kMaxLinesPerPassage) p.lines.resize(kMaxLinesPerPassage);
    // Trim towards the matched line: later lines go first, then earlier ones.
    while (line_chars(p.lines) > kMaxPassageChars && p.lines.size() >= 2) {
      // Eight lines of full length are 7 * 350 + 900 = 3350 characters; dropping the three after
      // the match leaves 2300, which fits.
      if (p.focus + 1 < p.lines.size()) {
        p.lines.pop_back();
      } else {
        p.lines.erase(p.lines.begin());
        if (p.focus > 0) --p.focus;
      }
    }
    // focus must stay a valid position; for an empty passage size() - 1 would wrap around.
    if (!p.lines.empty()) p.focus = std::min<std::uint64_t>(p.focus, p.lines.size() - 1);

    const std::size_t chars = line_chars(p.lines);
    // A passage too big for what is left is skipped, but the search goes on: with 23000 characters
    // taken, 1500 more are refused while a later passage of 900 still fits.
    if (total_ + chars > kMaxQuestionChars) return;
    if (from_note) ++per_note_[source.source.id];
    if (p.kind == Kind::dictation) ++dictations_;
    total_ += chars;
    accepted_.push_back(std::move(p));
  }

  bool full() const { return accepted_.size() >= kMaxPassages; }

  std::vector<AskPassage> take() {
    for (std::size_t i = 0; i < accepted_.size(); ++i) accepted_[i].id = fmt::format("p{}", i + 1);
    return std::move(accepted_);
  }

 private:
  // Gives the turn's passage its note's title, date and speakers, and as lines the turns
  // around it that belong with it: back to the first substantial earlier turn, forward to the
  // second substantial later one, never across a blank turn or one another passage already
  // sent. The turns are used up here, even when the passage is refused below for its size. A
  // turn that is not in the notes gives nothing.
  bool widen(TurnPlace at, AskPassage& p) {
    // at.note is a position in notes_, not an id, so select_passages needs the same notes in the
    // same order as build_passages had.
    if (at.note >= notes_.size() || at.segment >= notes_[at.note].segments.size()) {
      used_.insert(at);
      return false;
    }
    const Note& note = notes_[at.note];
    const auto& segs = note.segments;
    const bool timed = has_times(note);
    auto usable = [&](std::size_t k) { return !used_.count({at.note, k}) && !blank(segs[k].text); };

    std::vector<std::size_t> before;
    // Collected nearest first and reversed below. k is unsigned, so it is tested before it is
    // lowered; a turn that ends the walk by its length is still part of the window.
    for (std::size_t k = at.segment; before.size() < kWindowTurnsBefore && k > 0;) {
      --k;
      if (!usable(k)) break;
      before.push_back(k);
      if (has_many_words(segs[k].text)) break;
    }
    std::reverse(before.begin(), before.end());

    std::vector<std::size_t> after;
    std::size_t substantial = 0;
    for (std::size_t k = at.segment + 1; after.size() < kWindowTurnsAfter && k < segs.size(); ++k) {
      if (!usable(k)) break;
      after.push_back(k);
      if (has_many_words(segs[k].text) && ++substantial == 2) break;
    }

    auto line = [&](std::size_t k, std::size_t limit) {
      const Segment& s = segs[k];
      // A note without times has 0 everywhere, which must not be sent as a real start.
      return TranscriptSpan{s.speaker, timed ? std::optional<double>(s.start) : std::nullopt,
                            clip_text(s.text, limit)};
    };
    p.title = note.title;
    p.date = short_date(note.created_ms);
    p.speakers = distinct_speakers(segs);
    p.lines.clear();
    for (auto k : before) p.lines.push_back(line(k, kContextTurnChars));
    p.lines.push_back(line(at.segment, kMatchedTurnChars));
    for (auto k : after) p.lines.push_back(line(k, kContextTurnChars));
    p.focus = before.size();

    for (auto k : before) used_.insert({at.note, k});
    used_.insert(at);
    for (auto k : after) used_.insert({at.note, k});
    return true;
  }

  const std::vector<Note>& notes_;
  std::vector<AskPassage> accepted_;
  std::unordered_map<std::int64_t, std::size_t> per_note_;
  std::size_t dictations_ = 0;
  std::unordered_set<TurnPlace, TurnHash> used_;
  std::size_t total_ = 0;
};

}  // namespace

std::vector<AskPassage> select_passages(const std::vector<ScoredPassage>& candidates,
                                        const std::vector<Note>& notes) {
  std::vector<const ScoredPassage*> ranked;
  for (const auto& c : candidates)
    if (c.passage.score > 0) ranked.push_back(&c);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ScoredPassage* a, const ScoredPassage* b) {
                     if (a->passage.score != b->passage.score)
                       return a->passage.score > b->passage.score;
                     // The passages made by answer_todo_question share a single score, so among
                     // them the newest note comes first.
                     return a->passage.created_ms > b->passage.created_ms;
                   });

  Selection selection(notes);
  for (const ScoredPassage* c : ranked) {
    if (selection.full()) break;
    selection.consider(*c);
  }
  return selection.take();
}

}  // namespace vesko::search

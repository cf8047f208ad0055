// The text rules of note rows that touch no database: state names, the full-text body, the
// snippet, speaker lists, whole-word replacement and the JSON texts of columns.
#include <algorithm>
#include <set>

#include "base/text.h"
#include "store/bookmarks.h"
#include "store/library.h"
#include "store/text_rules.h"
#include "store/words.h"

namespace vesko::store {

namespace {

constexpr std::size_t kSnippetChars = 160;

template <class Range, class Get>
std::string join_by(const Range& items, std::string_view sep, Get get) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    first = false;
    out += get(item);
  }
  return out;
}

}  // namespace

NoteState parse_note_state(std::string_view text) {
  if (text == "recording") return NoteState::recording;
  if (text == "unprocessed") return NoteState::unprocessed;
  if (text == "recovering") return NoteState::recovering;
  if (text == "partial") return NoteState::partial;
  return NoteState::done;
}

std::vector<std::string> distinct_speakers(const std::vector<Segment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments)
    if (s.speaker && std::find(out.begin(), out.end(), *s.speaker) == out.end())
      out.push_back(*s.speaker);
  return out;
}

std::string note_stems(const Note& note) {
  std::set<std::string> stems;
  for_each_question_text(note, [&](std::string_view text) {
    for (const auto& w : split_words(lower(text))) stems.insert(stem_word(w));
  });
  return join_by(stems, " ", [](const std::string& s) -> const std::string& { return s; });
}

std::string note_body(const Note& note) {
  auto ident = [](const std::string& s) -> const std::string& { return s; };
  std::string summary;
  if (note.summary) {
    std::vector<std::string> lines;
    lines.push_back(note.summary->summary);
    for (const auto& k : note.summary->key_points) lines.push_back(k);
    for (const auto& sec : note.summary->sections)
      for (const auto& item : sec.items) lines.push_back(item.text);
    for (const auto& a : note.summary->action_items) {
      lines.push_back(a.task);
      if (a.owner) lines.push_back(*a.owner);
      if (a.due) lines.push_back(*a.due);
    }
    summary = join_by(lines, "\n", ident);
  }
  const std::string parts[] = {
      note.title,
      join_by(note.tags, " ", ident),
      join_by(distinct_speakers(note.segments), " ", ident),
      note.my_notes,
      summary,
      join_by(note.bookmarks, " ", [](const Bookmark& b) -> const std::string& { return b.label; }),
      join_by(note.segments, " ", [](const Segment& s) -> const std::string& { return s.text; }),
  };
  return join_by(parts, "\n", ident);
}

namespace {

// The words of texts joined by single spaces, built only as far as a snippet can reach: once
// the text is longer than that, the rest can't change the snippet. Built character by
// character, as a snippet is short and its texts have many short words.
class SnippetText {
 public:
  SnippetText() { flat_.reserve(kSnippetChars + 8); }

  // false once the text is long enough.
  bool add(std::string_view text) {
    if (!flat_.empty()) gap_ = true;
    for (Utf8Iter it(text); !it.done(); it.next()) {
      const char32_t c = it.code_point();
      if (it.valid() && (c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0d) : is_white_space(c))) {
        gap_ = !flat_.empty();
        continue;
      }
      if (gap_) {
        gap_ = false;
        if (!put(" ", 1)) return false;
      }
      if (!put(text.data() + it.offset(), it.length())) return false;
    }
    return true;
  }
  std::string take() {
    if (chars_ <= kSnippetChars) return std::move(flat_);
    flat_.resize(cut_);
    return std::move(flat_) + "\u2026";
  }

 private:
  // Appends one character; false once the text is past the snippet's length.
  bool put(const char* ch, std::size_t bytes) {
    if (chars_ == kSnippetChars) cut_ = flat_.size();
    if (bytes == 1)
      flat_.push_back(*ch);
    else
      flat_.append(ch, bytes);
    return ++chars_ <= kSnippetChars;
  }

  std::string flat_;
  std::size_t chars_ = 0;
  std::size_t cut_ = 0;  // where the snippet's last character ends, once past it
  bool gap_ = false;     // white space seen since the last character
};

}  // namespace

std::string note_snippet(std::string_view my_notes, const std::optional<NoteSummary>& summary,
                         const std::vector<Segment>& segments) {
  SnippetText text;
  if (has_non_space(my_notes)) {
    text.add(my_notes);
  } else if (summary && has_non_space(summary->summary)) {
    text.add(summary->summary);
  } else {
    for (const auto& s : segments)
      if (!text.add(s.text)) break;
  }
  return text.take();
}

std::optional<std::string> summary_json(const std::optional<NoteSummary>& summary) {
  if (!summary) return std::nullopt;
  return write_summary(*summary);
}

std::string bookmarks_json(const std::vector<Bookmark>& bookmarks) {
  return write_bookmarks(bookmarks);
}

void prune_suggested_tags(Note& note) {
  if (!note.summary) return;
  auto& suggested = note.summary->suggested_tags;
  std::vector<std::string> kept;
  for (auto& t : normalize_tags(suggested))
    if (std::find(note.tags.begin(), note.tags.end(), t) == note.tags.end())
      kept.push_back(std::move(t));
  suggested = std::move(kept);
}

void normalize_note(Note& note) {
  note.tags = normalize_tags(note.tags);
  note.bookmarks = normalize_bookmarks(std::move(note.bookmarks));
  prune_suggested_tags(note);
}

std::optional<std::string> clean_tag(std::string_view tag) {
  auto tags = normalize_tags({std::string(tag)});
  if (tags.empty()) return std::nullopt;
  return std::move(tags.front());
}

std::vector<Segment> note_transcript_text(const Note& note) {
  if (!note.segments.empty() || !note.imported) return note.segments;
  return segments_from_text(note.my_notes);
}

namespace {

// Whether the character starting at `pos` of `s` is a letter or digit; false at the end.
bool alnum_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return false;
  auto d = decode_one(s.substr(pos));
  return d.valid && is_alnum(d.code_point);
}

// Whether the character that ends right before `pos` is a letter or digit.
bool alnum_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  auto d = decode_one(s.substr(start, pos - start));
  return d.valid && d.length == pos - start && is_alnum(d.code_point);
}

}  // namespace

std::string replace_whole_words(std::string_view text, const Renames& renames) {
  if (renames.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!alnum_before(text, pos)) {
      const std::pair<std::string, std::string>* best = nullptr;
      for (const auto& r : renames) {
        const auto& from = r.first;
        if (from.empty() || text.compare(pos, from.size(), from) != 0) continue;
        if (alnum_at(text, pos + from.size())) continue;
        if (!best || from.size() >= best->first.size()) best = &r;
      }
      if (best) {
        out += best->second;
        pos += best->first.size();
        continue;
      }
    }
    auto d = decode_one(text.substr(pos));
    out.append(text.substr(pos, d.length));
    pos += d.length;
  }
  return out;
}

void rename_speaker_in_summary(NoteSummary& s, const Renames& renames) {
  if (renames.empty()) return;
  for_each_summary_text(s, [&](std::string& t) { t = replace_whole_words(t, renames); });
}

}  // namespace vesko::store

#include "search/library_search.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "search/question_words.h"
#include "store/entries.h"
#include "store/note_index.h"
#include "store/queries.h"
#include "store/stop.h"
#include "store/todo_ops.h"
#include "store/word_search.h"
#include "store/words.h"

namespace vesko::search {

namespace {

constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();
// Notes whose ids span at most this many ids a note lie close together.
constexpr std::uint64_t kCloseSpan = 20;

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// A dictation or to-do is a short text: from three terms up, one lone term is a poor match.
std::uint64_t short_text_minimum(const QueryTerms& terms) {
  return terms.list.size() >= 3 ? 2 : 1;
}

// Keeps the items scoring at least `minimum`, best first, when the search is a question with
// terms; otherwise the store's order stands.
template <class T, class TextOf>
void keep_ranked(std::vector<T>& items, const QueryTerms& terms, std::uint64_t minimum,
                 TextOf text_of) {
  if (terms.mode != QueryTerms::Mode::stems || terms.list.empty()) return;
  std::vector<std::uint64_t> scores;
  scores.reserve(items.size());
  for (const auto& item : items) scores.push_back(count_matches(terms, text_of(item)));
  std::vector<T> kept;
  for (std::size_t i : store::rank_by_score(scores, minimum)) kept.push_back(std::move(items[i]));
  items = std::move(kept);
}

}  // namespace

QueryTerms query_terms(const SearchArgs& args) {
  std::vector<std::string> words;
  for (auto piece : store::split_white_space(args.text)) words.push_back(store::lower(piece));
  QueryTerms terms;
  if (args.loose || words.size() > kMaxLooseWords) {
    terms.mode = QueryTerms::Mode::stems;
    for (const auto& w : content_words(args.text)) terms.list.push_back(stem_word(w));
  } else {
    terms.list = std::move(words);
  }
  return terms;
}

namespace {

// Whether the places the full-text index finds for the terms are every place count_matches
// would find them: terms of three characters or more (the index can't find shorter ones), in
// ASCII (where its case folding and the search's lower-casing agree).
bool placeable(const QueryTerms& terms) {
  if (terms.list.empty()) return false;
  for (const auto& t : terms.list)
    if (!store::is_ascii(t) || t.size() < 3) return false;
  return true;
}

// The best turn of a note from where the full-text index found the terms: the first turn
// holding the most of them. The index finds every place a term stands as a piece of text, so
// a turn holds at most the terms it finds there (a question's stem is not always a whole
// word's): turns are scored from their texts, those the index gives the most first, until no
// other can do better. None when a turn the index names is missing; the note's transcript is
// then walked.
Result<std::optional<TurnPicks>> indexed_picks(store::TurnReader& turns, std::int64_t id,
                                               const store::TurnHits& hits,
                                               const QueryTerms& terms) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> found;  // (terms found, turn)
  for (const auto& [turn, phrases] : hits.held)
    found.emplace_back(static_cast<std::uint64_t>(phrases), turn);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  TurnPicks picks;
  std::uint64_t best_score = 0;
  std::int64_t best_turn = -1;
  for (const auto& [most, index] : found) {
    if (most < best_score || (most == best_score && index > best_turn)) {
      if (most < best_score) break;
      continue;
    }
    STORE_TRY(turn, turns.turn(id, index));
    if (!turn) return std::optional<TurnPicks>();
    const std::uint64_t score = count_matches(terms, turn->text);
    if (score == 0 || score < best_score || (score == best_score && index > best_turn)) continue;
    best_score = score;
    best_turn = index;
    picks.best = TranscriptLine{std::move(turn->speaker), turn->start, std::move(turn->text)};
  }
  if (picks.best) return std::optional<TurnPicks>(std::move(picks));
  STORE_TRY(said, turns.first_said(id));
  if (said) picks.first_said = std::move(said->text);
  return std::optional<TurnPicks>(std::move(picks));
}

// The hits of the notes whose terms the index can't find: their transcripts are read and
// walked for the hit.
Result<std::unordered_map<std::int64_t, TranscriptLine>> walked_hits(
    store::History& h, const std::vector<store::NoteHead>& heads, const QueryTerms& terms) {
  std::vector<std::int64_t> ids;
  std::unordered_map<std::int64_t, const Note*> by_id;
  for (const auto& head : heads) {
    ids.push_back(head.note.id);
    by_id.emplace(head.note.id, &head.note);
  }
  std::unordered_map<std::int64_t, TranscriptLine> hits;
  auto walked = store::for_each_transcript(
      h, ids, [&](std::int64_t id, const std::vector<Segment>& segments) {
        if (auto it = by_id.find(id); it != by_id.end())
          hits[id] = best_note_hit(*it->second, segments, terms);
      });
  if (!walked) return err(std::move(walked).error());
  return hits;
}

// The picks of the notes' turns from where the full-text index places the terms, one pass of
// it over the span of the notes' ids; none unless the terms are placeable. A note missing here
// has no kept turns.
Result<std::unordered_map<std::int64_t, TurnPicks>> indexed_turn_picks(
    store::History& h, const std::vector<std::int64_t>& ids, const QueryTerms& terms) {
  std::unordered_map<std::int64_t, TurnPicks> picks;
  if (!placeable(terms) || ids.empty()) return picks;
  store::PlaceList list;
  list.wanted = ids;
  std::sort(list.wanted.begin(), list.wanted.end());
  // Any of the terms: its phrases are the entries of the terms, in their order. The index is
  // walked over the span of the notes' ids. Where the notes lie close together each term is
  // looked for by its first three characters, which stand wherever the term does: a turn holds
  // at most the terms whose starts it holds, and one piece of the index gives their places,
  // where the whole term would be pieced together from all of its own in every note of the
  // span. Across a wide span a common start would be walked in far more notes than the term
  // itself, so there the whole terms are.
  const auto span = static_cast<std::uint64_t>(list.wanted.back() - list.wanted.front());
  std::vector<std::string> phrases;
  for (const auto& t : terms.list)
    phrases.push_back(span <= kCloseSpan * list.wanted.size() ? t.substr(0, 3) : t);
  const std::string match = store::match_terms(phrases, " OR ");
  auto read = store::with_turn_reader(h, [&](store::TurnReader& turns) -> Status {
    STORE_TRY(parts, turns.find_places(match, list));
    for (std::int64_t id : ids) {
      auto part = parts.find(id);
      if (part == parts.end()) continue;
      STORE_TRY(held, turns.hits(id, store::row_places(list, part->second)));
      if (!held) continue;
      STORE_TRY(picked, indexed_picks(turns, id, *held, terms));
      if (picked) picks[id] = std::move(*picked);
    }
    return {};
  });
  if (!read) return err(std::move(read).error());
  return picks;
}

// The hits of notes read as heads: from the picks of their turns where those are known, else
// from their transcripts, walked.
Result<std::unordered_map<std::int64_t, TranscriptLine>> head_hits(
    store::History& h, const std::vector<store::NoteHead>& heads,
    std::unordered_map<std::int64_t, TurnPicks>& picks, const QueryTerms& terms) {
  std::unordered_map<std::int64_t, TranscriptLine> hits;
  std::vector<store::NoteHead> walked;
  for (const auto& head : heads) {
    if (auto it = picks.find(head.note.id); it != picks.end())
      hits[head.note.id] = note_hit(head.note, std::move(it->second), terms);
    else
      walked.push_back(head);
  }
  if (!walked.empty()) {
    STORE_TRY(more, walked_hits(h, walked, terms));
    for (auto& [id, hit] : more) hits[id] = std::move(hit);
  }
  for (const auto& head : heads)
    if (!hits.count(head.note.id)) hits[head.note.id] = best_note_hit(head.note, terms);
  return hits;
}

// The shown notes as rows, each with its best hit.
Result<std::vector<NoteRow>> note_rows(store::History& h, std::vector<store::NoteHead> heads,
                                       const QueryTerms& terms) {
  std::vector<std::int64_t> ids;
  for (const auto& head : heads) ids.push_back(head.note.id);
  STORE_TRY(picks, indexed_turn_picks(h, ids, terms));
  STORE_TRY(hits, head_hits(h, heads, picks, terms));
  std::vector<NoteRow> out;
  for (auto& head : heads) {
    Note& n = head.note;
    out.push_back(NoteRow{n.id, n.title, n.created_ms, n.seconds, std::move(head.speakers),
                          std::move(hits[n.id])});
  }
  return out;
}

// The first `shown` notes the pass found as rows. With terms the index places as count_matches
// finds them, the turns holding them give the hit and the note is read no further; the others
// (no kept turns, or the words only in its other texts) are read as heads.
Result<std::vector<NoteRow>> matched_rows(store::History& h,
                                          const std::vector<store::WordMatch>& found,
                                          std::size_t shown, const QueryTerms& terms) {
  const std::size_t n = std::min(shown, found.size());
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(found[i].id);
  STORE_TRY(briefs, store::note_briefs(h, ids));
  STORE_TRY(picks, indexed_turn_picks(h, ids, terms));
  std::unordered_map<std::int64_t, TranscriptLine> hits;
  std::vector<std::int64_t> unsaid;
  for (std::int64_t id : ids) {
    auto it = picks.find(id);
    if (it != picks.end() && it->second.best)
      hits[id] = note_hit(Note{}, std::move(it->second), terms);
    else
      unsaid.push_back(id);
  }
  if (!unsaid.empty()) {
    STORE_TRY(heads, store::note_heads(h, unsaid));
    if (heads.size() != unsaid.size()) return err("A note changed while it was read.");
    STORE_TRY(more, head_hits(h, heads, picks, terms));
    for (auto& [id, hit] : more) hits[id] = std::move(hit);
  }
  std::vector<NoteRow> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& m = found[i];
    out.push_back(NoteRow{m.id, m.title, m.created_ms, briefs[i].seconds,
                          std::move(briefs[i].speakers), std::move(hits[m.id])});
  }
  return out;
}

}  // namespace

namespace {

Result<SearchResults> run_search(store::History& h, const SearchArgs& args, bool with_dictations,
                                 const StopToken& stop) {
  const QueryTerms terms = query_terms(args);
  const bool question = terms.mode == QueryTerms::Mode::stems;
  const bool scored = question && !terms.list.empty();
  SearchResults out;
  if (!args.fromMs && !args.toMs && terms.list.empty()) return out;
  out.words = terms.list;
  out.whole = question;
  const std::string text = joined(terms.list);

  // Notes: only the shown ones are read, and only their transcripts whole. A question's notes
  // are scored by the stems index; words are matched by the full-text index, newest first.
  std::vector<store::NoteHead> heads;
  std::vector<std::int64_t> holders;  // every note holding the words
  // Words the index finds alone: one pass gives the notes, the places of the words in them and
  // the notes whose to-dos can match.
  std::optional<std::vector<store::WordMatch>> matched;
  if (!question && store::indexed_words(terms.list)) {
    auto found =
        store::match_note_words(h, terms.list, args.fromMs.value_or(0), args.toMs.value_or(kMaxMs));
    if (!found) return err(std::move(found).error());
    out.total.notes = found->size();
    matched = std::move(*found);
  } else if (scored) {
    auto ranked = store::rank_notes_by_stems(h, terms.list, args.fromMs, args.toMs, kMaxResults);
    if (!ranked) return err(std::move(ranked).error());
    out.total.notes = ranked->total;
    heads = std::move(ranked->notes);
  } else {
    NotesQuery nq;
    nq.text = text;
    nq.fromMs = args.fromMs;
    nq.toMs = args.toMs;
    auto listed = store::first_note_heads(h, nq, kMaxResults);
    if (!listed) return err(std::move(listed).error());
    out.total.notes = listed->total;
    heads = std::move(listed->notes);
    holders = std::move(listed->ids);
  }
  if (stop.stop_requested()) return err(kSearchStopped);
  auto rows = matched ? matched_rows(h, *matched, kMaxResults, terms)
                      : note_rows(h, std::move(heads), terms);
  if (!rows) return err(std::move(rows).error());
  out.notes = std::move(*rows);

  if (with_dictations && !stop.stop_requested()) {
    Query q;
    q.text = text;
    q.fromMs = args.fromMs;
    q.toMs = args.toMs;
    q.any = question;
    if (scored) {
      // Every dictation holding one of the stems is scored, so the total counts them all.
      q.all = true;
      auto entries = store::search_entries(h, q);
      if (!entries) return err(std::move(entries).error());
      keep_ranked(*entries, terms, short_text_minimum(terms),
                  [](const HistoryEntry& e) -> const std::string& { return e.text; });
      out.total.dictations = entries->size();
      if (entries->size() > kMaxResults) entries->resize(kMaxResults);
      out.dictations = std::move(*entries);
    } else {
      auto found = store::match_entries(h, q, kMaxResults);
      if (!found) return err(std::move(found).error());
      out.total.dictations = found->total;
      out.dictations = std::move(found->rows);
    }
  }

  if (stop.stop_requested()) return err(kSearchStopped);
  if (scored && store::is_ascii(text)) {
    // A stem is the start of each word it stems, so a to-do holding one holds it as a piece
    // of text: those are the only to-dos worth scoring. (Lower-casing a whole text can differ
    // from lower-casing each letter outside ASCII, as a Greek final sigma does.)
    std::vector<std::string> pieces;
    for (auto piece : store::split_white_space(text)) pieces.push_back(store::lower(piece));
    auto page = store::scored_todos(
        h, pieces, args.fromMs.value_or(0), args.toMs.value_or(kMaxMs),
        [&](std::string_view t) { return count_matches(terms, t); }, short_text_minimum(terms),
        kMaxResults);
    if (!page) return err(std::move(page).error());
    out.total.todos = page->total;
    out.todos = std::move(page->rows);
    return out;
  }
  TodoQuery tq;
  if (!question) tq.text = text;
  tq.fromMs = args.fromMs;
  tq.toMs = args.toMs;
  if (matched) {
    auto page = store::match_todos(h, terms.list, args.fromMs.value_or(0),
                                   args.toMs.value_or(kMaxMs), *matched, kMaxResults);
    if (!page) return err(std::move(page).error());
    out.total.todos = page->total;
    out.todos = std::move(page->rows);
    return out;
  }
  auto todos = question ? store::list_todos(h, tq) : store::list_todos_of(h, tq, holders);
  if (!todos) return err(std::move(todos).error());
  keep_ranked(*todos, terms, short_text_minimum(terms), store::todo_score_text);
  out.total.todos = todos->size();
  if (todos->size() > kMaxResults) todos->resize(kMaxResults);
  out.todos = std::move(*todos);
  return out;
}

}  // namespace

Result<SearchResults> search_library(store::History& h, const SearchArgs& args,
                                     bool with_dictations) {
  return search_library_until(h, args, with_dictations, StopToken{});
}

Result<SearchResults> search_library_until(store::History& h, const SearchArgs& args,
                                           bool with_dictations, const StopToken& stop) {
  store::StopScope scope(stop);
  auto found = run_search(h, args, with_dictations, stop);
  if (!found && stop.stop_requested()) return err(kSearchStopped);
  return found;
}

Result<std::vector<std::int64_t>> search_days(store::History& h, std::int64_t from_ms,
                                              std::int64_t to_ms, bool with_dictations) {
  return store::activity_stamps(h, from_ms, to_ms, with_dictations);
}

}  // namespace vesko::search

#include "search/library_search.h"

#include <utility>

#include "search/question_words.h"
#include "store/entries.h"
#include "store/queries.h"
#include "store/todo_ops.h"
#include "store/words.h"

namespace vesko::search {

namespace {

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
  for (std::size_t i : rank_by_score(scores, minimum)) kept.push_back(std::move(items[i]));
  items = std::move(kept);
}

std::string todo_text(const TodoRow& row) {
  std::string out = row.todo.task;
  out.push_back(' ');
  if (row.todo.owner) out += *row.todo.owner;
  out.push_back(' ');
  if (row.todo.due) out += *row.todo.due;
  out.push_back(' ');
  out += row.note_title;
  return out;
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

Result<SearchResults> search_library(store::History& h, const SearchArgs& args,
                                     bool with_dictations) {
  const QueryTerms terms = query_terms(args);
  const bool question = terms.mode == QueryTerms::Mode::stems;
  SearchResults out;
  if (!args.fromMs && !args.toMs && terms.list.empty()) return out;
  out.words = terms.list;
  out.whole = question;
  const std::string text = joined(terms.list);

  NotesQuery nq;
  nq.text = text;
  nq.fromMs = args.fromMs;
  nq.toMs = args.toMs;
  nq.any = question;
  auto notes = store::list_notes(h, nq);
  if (!notes) return err(std::move(notes).error());
  keep_ranked(*notes, terms, 1, note_text_fields);
  out.total.notes = notes->size();
  // The list stops at the store's limit; in word mode every listed note is a match, so the
  // count of all of them is the store's own count.
  if (!question && notes->size() >= static_cast<std::size_t>(store::kMaxListedNotes)) {
    auto all = store::count_notes(h, nq);
    if (!all) return err(std::move(all).error());
    out.total.notes = *all;
  }
  for (std::size_t i = 0; i < notes->size() && i < kMaxResults; ++i) {
    const Note& n = (*notes)[i];
    out.notes.push_back(NoteRow{n.id, n.title, n.created_ms, n.seconds,
                                distinct_speakers(n.segments), best_note_hit(n, terms)});
  }

  if (with_dictations) {
    Query q;
    q.text = text;
    q.fromMs = args.fromMs;
    q.toMs = args.toMs;
    q.any = question;
    q.limit = kStoreRowLimit;
    auto entries = store::search_entries(h, q);
    if (!entries) return err(std::move(entries).error());
    keep_ranked(*entries, terms, short_text_minimum(terms),
                [](const HistoryEntry& e) -> const std::string& { return e.text; });
    out.total.dictations = entries->size();
    // As with notes: in word mode a full list is counted again without the limit.
    if (!question && entries->size() >= kStoreRowLimit) {
      auto all = store::count_search_entries(h, q);
      if (!all) return err(std::move(all).error());
      out.total.dictations = *all;
    }
    if (entries->size() > kMaxResults) entries->resize(kMaxResults);
    out.dictations = std::move(*entries);
  }

  TodoQuery tq;
  if (!question) tq.text = text;
  tq.fromMs = args.fromMs;
  tq.toMs = args.toMs;
  auto todos = store::list_todos(h, tq);
  if (!todos) return err(std::move(todos).error());
  keep_ranked(*todos, terms, short_text_minimum(terms), todo_text);
  out.total.todos = todos->size();
  if (todos->size() > kMaxResults) todos->resize(kMaxResults);
  out.todos = std::move(*todos);
  return out;
}

Result<std::vector<std::int64_t>> search_days(store::History& h, std::int64_t from_ms,
                                              std::int64_t to_ms, bool with_dictations) {
  return store::activity_stamps(h, from_ms, to_ms, with_dictations);
}

}  // namespace vesko::search

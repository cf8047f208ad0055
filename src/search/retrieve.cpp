/*
 * Turns a question into the passages sent with it: its words query the store for ranked notes and,
 * if asked, dictations, which become candidates that are scored and then selected. The first store
 * failure ends the run.
 */
#include "search/retrieve.h"

#include <unordered_set>
#include <utility>

#include "records/args.h"
#include "search/passage_scoring.h"
#include "search/passage_selection.h"
#include "search/question_words.h"
#include "store/entries.h"
#include "store/queries.h"

namespace vesko::search {

// "What did they say?" holds only stop words, so all four are searched for.
std::vector<std::string> question_search_words(std::string_view question) {
  auto words = content_words(question);
  if (!words.empty()) return words;
  std::unordered_set<std::string> seen;
  for (auto& w : split_words(question))
    if (seen.insert(w).second) words.push_back(std::move(w));
  return words;
}

std::vector<HistoryEntry> merge_dictations(std::vector<HistoryEntry> any_word,
                                           std::vector<HistoryEntry> every_word) {
  std::vector<HistoryEntry> out;
  std::unordered_set<std::int64_t> taken;
  // The any-word matches fill the list first; if they reach the limit, the second list adds
  // nothing.
  for (auto* pass : {&any_word, &every_word}) {
    for (auto& e : *pass) {
      if (out.size() == kMaxDictations) return out;
      if (taken.insert(e.id).second) out.push_back(std::move(e));
    }
  }
  return out;
}

Result<Retrieval> retrieve_passages(store::History& h, std::string_view question,
                                    std::optional<std::int64_t> from_ms,
                                    std::optional<std::int64_t> to_ms, bool with_dictations) {
  const auto words = question_search_words(question);
  auto searched = store::count_by_period(h, from_ms, to_ms, with_dictations);
  if (!searched) return err(std::move(searched).error());
  Retrieval out;
  out.searched = *searched;
  if (words.empty()) return out;

  auto notes = store::rank_notes(h, words, from_ms, to_ms, kRankedNotes);
  if (!notes) return err(std::move(notes).error());

  std::vector<HistoryEntry> dictations;
  if (with_dictations) {
    Query q;
    for (const auto& w : words) {
      if (!q.text.empty()) q.text.push_back(' ');
      q.text += w;
    }
    q.fromMs = from_ms;
    q.toMs = to_ms;
    q.limit = kMaxDictations;
    q.any = true;
    auto any_word = store::search_entries(h, q);
    if (!any_word) return err(std::move(any_word).error());
    // The same query runs again, now asking for entries that hold all the words.
    q.any = false;
    auto every_word = store::search_entries(h, q);
    if (!every_word) return err(std::move(every_word).error());
    dictations = merge_dictations(std::move(*any_word), std::move(*every_word));
  }

  auto candidates = build_passages(*notes, dictations, words);
  if (auto s = score_passages(candidates, question, words, from_ms, to_ms, h); !s)
    return err(std::move(s).error());
  // Turn candidates name their note by its position, so this must be the same unchanged list
  // build_passages was given.
  out.passages = select_passages(candidates.items, *notes);
  return out;
}

}  // namespace vesko::search

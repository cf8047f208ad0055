/*
 * Turns the candidates' word lists into scores, in place. score_passages drives it:
 * score_candidates weighs the question words against the shared term table, writes a BM25 score
 * with the title bonus into the passages and lets boost_neighbours spread scores between turns.
 * Only then may answer_todo_question run, since it reads the finished scores to place its own
 * passages above them. Lengths and term counts come from the candidates alone, so scores compare
 * only within one Candidates object.
 */
#include "search/passage_scoring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "records/args.h"
#include "search/question_words.h"
#include "store/fuzzy.h"
#include "store/todo_ops.h"
#include "store/words.h"

namespace vesko::search {

namespace {

constexpr std::array<std::string_view, 14> kTodoPhrases{
    "to-do",           "to-dos",      "todo",       "to do",     "task",        "action item",
    "need to do",      "needs to do", "have to do", "has to do", "supposed to", "assigned",
    "responsible for", "owe"};

char32_t first_char(std::string_view s) {
  return s.empty() ? 0 : decode_one(s).code_point;
}

// Consecutive words of `words` equal to `phrase`.
bool contains_run(const std::vector<std::string>& words, const std::vector<std::string>& phrase) {
  if (phrase.empty() || phrase.size() > words.size()) return false;
  for (std::size_t i = 0; i + phrase.size() <= words.size(); ++i)
    if (std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(i)))
      return true;
  return false;
}

}  // namespace

std::vector<TermWeights> term_weights(const Candidates& candidates,
                                      const std::vector<std::string>& question_words) {
  const TermTable& vocab = candidates.terms;
  std::vector<TermWeights> out;
  out.reserve(question_words.size());
  for (const auto& word : question_words) {
    const std::string q = stem_word(word);
    TermWeights w;
    // An exact stem rules out variants, so a spelling merely close to a word that some candidate
    // holds adds nothing.
    if (vocab.find(q)) {
      w.emplace(q, kExactWeight);
    } else if (count_code_points(q) >= kVariantMinChars) {
      const std::u32string wide = store::to_u32(q);
      const char32_t first = wide.front();
      for (TermId id = 0; id < vocab.size(); ++id) {
        const std::string& v = vocab.stem(id);
        if (first_char(v) != first) continue;
        if (store::jaro_winkler(wide, store::to_u32(v)) >= kVariantSimilarity)
          w.emplace(v, kVariantWeight);
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

// One match in a one-term title counts, one in a title of three does not, two in a title of five
// do. An empty title fails, as at least one match is needed.
bool title_counts(std::size_t matched, std::size_t terms) {
  return matched >= 2 || (matched >= 1 && matched == terms);
}

void score_candidates(Candidates& candidates, const std::vector<std::string>& question_words) {
  auto& items = candidates.items;
  if (items.empty()) return;
  const auto weights = term_weights(candidates, question_words);
  const std::size_t n = items.size();
  const std::size_t q = weights.size();

  // The question terms that hold a stem, and each one's weight for every stem of the table.
  std::vector<std::size_t> live;
  std::vector<std::vector<double>> weight_of(q);
  std::vector<bool> matches(candidates.terms.size());
  for (std::size_t j = 0; j < q; ++j) {
    if (weights[j].empty()) continue;
    live.push_back(j);
    weight_of[j].assign(candidates.terms.size(), 0.0);
    for (const auto& [stem, w] : weights[j]) {
      // find cannot come back empty here: term_weights took each stem from this same table.
      const TermId id = *candidates.terms.find(stem);
      weight_of[j][id] = w;
      matches[id] = true;
    }
  }

  std::vector<bool> title_flag(candidates.titles.size());
  for (std::size_t t = 0; t < candidates.titles.size(); ++t) {
    const auto& title = candidates.titles[t];
    std::size_t m = 0;
    for (TermId id : title) m += matches[id] ? 1 : 0;
    title_flag[t] = title_counts(m, title.size());
  }

  std::vector<bool> flag(n);
  std::vector<double> dl(n);
  double total_dl = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = items[i];
    flag[i] = c.title && title_flag[*c.title];
    // The title lengthens a candidate only when its terms are also counted in tf: 10 terms, 5
    // other words and a title of 3 give 18 with the title counting and 15 without.
    dl[i] = static_cast<double>(c.terms.size() + c.other_words +
                                (flag[i] ? candidates.titles[*c.title].size() : 0));
    total_dl += dl[i];
  }
  // At least 1, so that candidates without any words do not make the norm divide by 0.
  const double avgdl = std::max(1.0, total_dl / static_cast<double>(n));

  // tf[i * q + j]: the weighted count of question term j in candidate i, its terms added in
  // order and then its title's.
  std::vector<double> tf(n * q, 0.0);
  std::vector<std::size_t> df(q, 0);
  auto count = [&](std::size_t i, const std::vector<TermId>& terms) {
    for (TermId t : terms) {
      if (!matches[t]) continue;
      for (std::size_t j : live)
        if (const double w = weight_of[j][t]; w != 0) tf[i * q + j] += w;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = items[i];
    count(i, c.terms);
    // Title terms count as if they stood in the passage, so where the title counts even a turn
    // without a question word of its own scores above 0.
    if (flag[i]) count(i, candidates.titles[*c.title]);
    for (std::size_t j : live)
      if (tf[i * q + j] > 0) ++df[j];
  }
  std::vector<double> idf(q);
  const double docs = static_cast<double>(n);
  for (std::size_t j = 0; j < q; ++j) {
    const double d = static_cast<double>(df[j]);
    // The 1.0 inside the logarithm keeps the weight positive even for a term every candidate
    // holds: of 10 candidates, a term in 1 weighs ln(7.33), about 1.99, and a term in all 10
    // weighs ln(1.048), about 0.05.
    idf[j] = std::log((docs - d + 0.5) / (d + 0.5) + 1.0);
  }

  std::vector<double> base(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    // A passage of average length has a norm of 1.2, so one exact match adds just the term's idf
    // (2.2 / 2.2); at twice the average the norm is 1.68 and the match adds 0.82 of it.
    const double norm = kBm25K1 * (1.0 - kBm25B + kBm25B * dl[i] / avgdl);
    for (std::size_t j = 0; j < q; ++j) {
      const double f = tf[i * q + j];
      if (f > 0) sum += idf[j] * f * (kBm25K1 + 1.0) / (f + norm);
    }
    base[i] = flag[i] && sum > 0 ? sum + kTitleBonus : sum;
  }

  for (std::size_t i = 0; i < n; ++i) items[i].passage.score = base[i];
  boost_neighbours(items);
}

void boost_neighbours(std::vector<ScoredPassage>& candidates) {
  std::unordered_map<std::size_t, std::vector<std::size_t>> groups;
  // Members stay in candidate order, which build_passages makes the order of the turns; blank
  // turns are no candidates, so a neighbour can lie across one. Scores 1, 0 and 2 become 1, 0.7
  // (0.4 * 1 + 0.15 * 2) and 2.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].turn) groups[candidates[i].turn->note].push_back(i);
  std::vector<double> base;
  base.reserve(candidates.size());
  for (const auto& c : candidates) base.push_back(c.passage.score);
  for (const auto& [note, members] : groups) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      double& score = candidates[members[k]].passage.score;
      if (k > 0) score += kBoostFromPrevious * base[members[k - 1]];
      if (k + 1 < members.size()) score += kBoostFromNext * base[members[k + 1]];
    }
  }
}

bool is_todo_question(std::string_view question) {
  const auto words = split_words(question);
  for (auto phrase : kTodoPhrases) {
    const auto parts = split_words(phrase);
    if (contains_run(words, parts)) return true;
    if (parts.size() == 1 && contains_run(words, {parts[0] + "s"})) return true;
  }
  return false;
}

void answer_todo_question(std::vector<ScoredPassage>& candidates, std::vector<TodoRow> rows) {
  std::erase_if(candidates, [](const ScoredPassage& c) { return c.passage.kind == Kind::todo; });
  // Measured after the old to-do passages are gone, so they cannot raise it. With a best score of
  // 3.2 left, the to-dos get 4.2; with nothing left they get 1, still above the 0 that
  // select_passages drops.
  double top = 1.0;
  if (!candidates.empty()) {
    double best = candidates.front().passage.score;
    for (const auto& c : candidates) best = std::max(best, c.passage.score);
    top = 1.0 + best;
  }
  // Runs before the grouping, so notes with open to-dos take the eight places ahead of notes that
  // only have done ones.
  std::stable_partition(rows.begin(), rows.end(), [](const TodoRow& r) { return !r.todo.done; });

  std::vector<AskPassage> groups;
  std::unordered_map<std::int64_t, std::size_t> group_of;
  for (const auto& row : rows) {
    auto it = group_of.find(row.note_id);
    if (it == group_of.end()) {
      // Goes on rather than stopping, as later rows can still belong to a note that already has
      // its group.
      if (groups.size() == kMaxTodoNotes) continue;
      AskPassage p;
      p.source = PassageSource{PassageSource::Of::note, row.note_id};
      p.title = row.note_title;
      p.date = short_date(row.note_created_ms);
      p.created_ms = row.note_created_ms;
      p.kind = Kind::todo;
      it = group_of.emplace(row.note_id, groups.size()).first;
      groups.push_back(std::move(p));
    }
    groups[it->second].lines.push_back(TranscriptSpan{
        {}, {}, todo_passage_line(row.todo.task, row.todo.owner, row.todo.due, row.todo.done)});
  }
  // group_of holds positions in groups, so sorting has to wait until the rows are placed.
  std::stable_sort(groups.begin(), groups.end(), [](const AskPassage& a, const AskPassage& b) {
    return a.created_ms > b.created_ms;
  });
  for (auto& g : groups) {
    ScoredPassage c;
    c.passage = std::move(g);
    c.passage.score = top;
    candidates.push_back(std::move(c));
  }
}

Status score_passages(Candidates& candidates, std::string_view question,
                      const std::vector<std::string>& question_words,
                      std::optional<std::int64_t> from_ms, std::optional<std::int64_t> to_ms,
                      store::History& h) {
  score_candidates(candidates, question_words);
  if (!is_todo_question(question)) return {};
  TodoQuery q;
  q.fromMs = from_ms;
  q.toMs = to_ms;
  // The period limits only the to-dos read here, not the candidates. If the read fails, the
  // candidates already carry their ordinary scores.
  auto rows = store::list_todos(h, q);
  if (!rows) return err(std::move(rows).error());
  answer_todo_question(candidates.items, std::move(*rows));
  return {};
}

}  // namespace vesko::search

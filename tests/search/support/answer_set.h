// A fixed set of queries of every kind the library answers (words, short words, misspelt words,
// to-dos, questions, date ranges, tags, the ranked read and the passages of a question), each
// answer written as one line of JSON. A change that should leave every answer as it was is
// checked by comparing these lines before and after it: the committed test on a small library,
// and bench/search_answers on the benchmark's libraries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "records/args.h"
#include "records/requests.h"
#include "search/library_search.h"
#include "search/retrieve.h"
#include "store/history.h"
#include "store/queries.h"
#include "store/todo_ops.h"

namespace vesko::search::testing {

// Notes are made from this day on, a few hours apart (as both libraries make them).
inline constexpr std::int64_t kFirstMs = 1704067200000;
inline constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

inline void answer_line(std::string& out, const std::string& what, const std::string& json) {
  out += what;
  out += '\t';
  out += json;
  out += '\n';
}

template <class T>
void answer_of(std::string& out, const std::string& what, const Result<T>& r) {
  answer_line(out, what, r ? json::write(*r) : "error: " + r.error());
}

// Every answer, one line each: "kind query<TAB>json".
inline std::string answer_set(store::History& h) {
  std::string out;
  const std::optional<std::int64_t> none;
  const std::int64_t month_from = kFirstMs + 30 * kDayMs, month_to = month_from + 30 * kDayMs;
  struct Search {
    const char* text;
    bool loose;
    std::optional<std::int64_t> from, to;
  };
  const std::vector<Search> searches = {
      {"budget", false, none, none},
      {"Budget forecast", false, none, none},
      {"budget forecast invoice", false, none, none},
      {"meeting", false, none, none},
      {"follow", false, none, none},
      {"send the", false, none, none},
      {"q3", false, none, none},
      {"up", false, none, none},
      {"a", false, none, none},
      {"tomatos", false, none, none},
      {"greenhose", false, none, none},
      {"zqxj", false, none, none},
      {"café", false, none, none},
      {"budget", false, month_from, month_to},
      {"", false, month_from, month_to},
      {"what did we decide about the budget forecast", true, none, none},
      {"who is interviewing the candidate for the role", true, none, none},
      {"when do we follow up on the launch campaign", true, none, none},
      {"what did we decide about the budget forecast", true, month_from, month_to},
      {"tomatos greenhose", true, none, none},
      {"budget", true, none, none},
  };
  for (const auto& s : searches) {
    SearchArgs a;
    a.text = s.text;
    a.loose = s.loose;
    a.fromMs = s.from;
    a.toMs = s.to;
    for (bool with_dictations : {true, false}) {
      auto r = search_library(h, a, with_dictations);
      answer_of(out,
                std::string(s.loose ? "question " : "search ") + s.text +
                    (s.from ? " (a month)" : "") + (with_dictations ? "" : " (no dictations)"),
                r);
    }
  }
  const std::vector<std::vector<std::string>> ranked = {
      {"budget", "forecast", "hiring"}, {"tomatos", "greenhose"}, {"q3", "up"}, {"decide"}};
  for (const auto& words : ranked) {
    std::string what = "rank_notes";
    for (const auto& w : words) what += " " + w;
    // Each note by its id and its to-dos: the rest is the note as stored.
    for (bool month : {false, true}) {
      auto r = month ? store::rank_notes(h, words, month_from, month_to, 40)
                     : store::rank_notes(h, words, none, none, 40);
      std::string line;
      if (r)
        for (const auto& n : *r) line += std::to_string(n.id) + json::write(n.todos) + " ";
      answer_line(out, what + (month ? " (a month)" : ""), r ? line : "error: " + r.error());
    }
  }
  for (const char* question :
       {"what did we decide about the budget forecast", "who owns the security audit", "tomatos"}) {
    auto r = retrieve_passages(h, question, none, none, true);
    // The date is written in the local time zone; the rest is the same everywhere.
    if (r)
      for (auto& p : r->passages) p.date.clear();
    if (r)
      answer_line(out, std::string("passages ") + question,
                  json::write(r->passages) + " searched " + std::to_string(r->searched));
    else
      answer_line(out, std::string("passages ") + question, "error: " + r.error());
  }
  for (const char* tag : {"finance", "urgent", "nothing-has-it"}) {
    NotesQuery q;
    q.tag = tag;
    answer_of(out, std::string("list tag ") + tag, store::list_note_items(h, q));
    q.text = "budget";
    answer_of(out, std::string("list tag ") + tag + " budget", store::list_note_items(h, q));
  }
  {
    NotesQuery q;
    q.fromMs = month_from;
    q.toMs = month_to;
    answer_of(out, "list a month", store::list_note_items(h, q));
    answer_of(out, "list newest 20", store::list_note_items(h, NotesQuery{}, 20));
  }
  if (auto tags = store::note_tag_counts(h)) {
    std::vector<std::string> listed;
    for (const auto& [tag, n] : *tags) listed.push_back(tag + " " + std::to_string(n));
    answer_line(out, "tags", json::write(listed));
  } else {
    answer_line(out, "tags", "error: " + tags.error());
  }
  for (const char* text : {"", "send", "follow budget", "q3"}) {
    TodoQuery q;
    q.text = text;
    auto r = store::list_todos(h, q);
    answer_of(out, std::string("todos ") + text, r);
  }
  return out;
}

}  // namespace vesko::search::testing

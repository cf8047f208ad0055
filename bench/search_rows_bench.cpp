// What a word search costs beyond finding its notes: the rows it shows (each note's quote from
// its turns) and the dictations it answers with, each beside the raw full-text query of the same
// words on the same file, measured in the same run.
//
// It reads the library store_bench makes ($VESKO_BENCH_DIR/history-{VESKO_BENCH_NOTES}.db; run
// store_bench once first). With --answers=FILE it writes the whole answer of a set of searches
// to FILE instead, one line each, so that two builds can be compared byte for byte.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "records/requests.h"
#include "search/library_search.h"
#include "store/entries.h"
#include "store/history.h"

namespace {

namespace fs = std::filesystem;
using vesko::store::History;

struct Library {
  std::unique_ptr<History> history;
  sqlite3* raw = nullptr;  // the floor's own connection
};

std::string library_path() {
  const char* dir_env = std::getenv("VESKO_BENCH_DIR");
  const char* notes_env = std::getenv("VESKO_BENCH_NOTES");
  const fs::path dir = dir_env && *dir_env ? fs::path(dir_env)
                                           : fs::temp_directory_path() /
                                                 ("vesko-store-bench-" + std::to_string(getuid()));
  return (dir / ("history-" + std::string(notes_env && *notes_env ? notes_env : "5000") + ".db"))
      .string();
}

Library& library() {
  static Library lib = [] {
    const std::string path = library_path();
    Library l;
    l.history = std::make_unique<History>(path);
    if (sqlite3_open_v2(path.c_str(), &l.raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), sqlite3_errmsg(l.raw));
      std::exit(1);
    }
    sqlite3_exec(l.raw, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return l;
  }();
  return lib;
}

// The rows of a raw full-text query, read to the end.
std::int64_t floor_rows(const char* table, const std::string& match) {
  const std::string sql =
      std::string("SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ?1";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(library().raw, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::exit(1);
  sqlite3_bind_text(s, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
  std::int64_t rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW)
    benchmark::DoNotOptimize(rows += sqlite3_column_int64(s, 0));
  sqlite3_finalize(s);
  return rows;
}

template <class F>
void measure(benchmark::State& state, F&& once) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

struct Words {
  const char* text;
  const char* match;  // the same words as a full-text query
};
const Words kWords[] = {
    {"budget", "\"budget\""},
    {"meeting", "\"meeting\""},
    {"budget forecast", "\"budget\" AND \"forecast\""},
};

vesko::SearchArgs args_of(const char* text) {
  vesko::SearchArgs a;
  a.text = text;
  return a;
}

// The search as the search box runs it, and without its dictations (what the notes cost).
void BM_Search(benchmark::State& state, const char* text, bool dictations) {
  const auto args = args_of(text);
  measure(state, [&] {
    auto r = vesko::search::search_library(*library().history, args, dictations);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  });
}

// The dictations alone, as the search asks for them.
void BM_Dictations(benchmark::State& state, const char* text) {
  vesko::Query q;
  q.text = text;
  measure(state, [&] {
    auto r = vesko::store::match_entries(*library().history, q, 50);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  });
}

void BM_NotesFloor(benchmark::State& state, const char* match) {
  measure(state, [&] { floor_rows("notes_fts", match); });
}

void BM_EntriesFloor(benchmark::State& state, const char* match) {
  measure(state, [&] { floor_rows("entries_fts", match); });
}

void register_all() {
  for (const auto& w : kWords) {
    const std::string name(w.text);
    benchmark::RegisterBenchmark(("Search/" + name).c_str(), BM_Search, w.text, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SearchNotesOnly/" + name).c_str(), BM_Search, w.text, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("NotesFloor/" + name).c_str(), BM_NotesFloor, w.match)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Dictations/" + name).c_str(), BM_Dictations, w.text)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EntriesFloor/" + name).c_str(), BM_EntriesFloor, w.match)
        ->Unit(benchmark::kMillisecond);
  }
}

// Searches whose answers must not change: topic words, a word said everywhere, two and three
// words, misspelt words the near-match pass finds, short words, words found nowhere, a question
// and a date range.
int write_answers(const char* file) {
  const char* const texts[] = {"budget",
                               "meeting",
                               "budget forecast",
                               "roadmap",
                               "Budget",
                               "budgt",
                               "forcast",
                               "recruter",
                               "onboardng q3",
                               "bud",
                               "te",
                               "q3",
                               "xyzzy",
                               "garden soil harvest",
                               "invoice margin",
                               "phising",
                               "the"};
  std::ofstream out(file, std::ios::binary);
  auto answer = [&](const vesko::SearchArgs& args) {
    for (bool dictations : {true, false}) {
      auto r = vesko::search::search_library(*library().history, args, dictations);
      out << args.text << (args.loose ? " (question)" : "") << (dictations ? "" : " (notes)")
          << ": " << (r ? vesko::json::write(*r) : "error " + r.error()) << '\n';
    }
  };
  for (const char* t : texts) answer(args_of(t));
  auto question = args_of("what did we decide about the budget forecast");
  question.loose = true;
  answer(question);
  auto dated = args_of("budget");
  dated.fromMs = 1'705'000'000'000;
  dated.toMs = 1'707'000'000'000;
  answer(dated);
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* answers = nullptr;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--answers=", 10) == 0) answers = argv[i] + 10;
  if (!fs::exists(library_path())) {
    // scripts/bench runs this before store_bench, which makes the library, on a new machine.
    std::fprintf(stderr, "%s is missing: store_bench makes it.%s\n", library_path().c_str(),
                 answers ? "" : " Nothing measured.");
    return answers ? 1 : 0;
  }
  if (answers) return write_answers(answers);
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The notes library's reads at a real size: the search users run (the search box and the AI
// tools' search_notes: notes with their quotes, dictations and to-dos, by words and as a
// question), listing the newest notes, a tag and a date range, the ranked read behind a
// question, the to-dos of the whole library and the notes still without a summary. Each
// operation is measured against its floor, measured in the same run: for searches the raw
// full-text query for the same words on the same file, for lists the same SQL read column by
// column with nothing parsed. The last lines print how far above the floor each one is.
//
// The library (VESKO_BENCH_NOTES notes, default 5,000, of about 600 turns each, one of them a
// three-hour meeting, with titles, tags, summaries with key points and action items, own to-dos
// and ticks, and 20,000 dictations) is made on first use and kept in $VESKO_BENCH_DIR (default:
// vesko-store-bench-{uid} in the temporary folder) as history-{notes}.db for later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/rows.h"
#include "search/library_search.h"
#include "search/retrieve.h"
#include "store/entry_words.h"
#include "store/history.h"
#include "store/library.h"
#include "store/note_index.h"
#include "store/note_states.h"
#include "store/queries.h"
#include "store/sql.h"
#include "store/todo_ops.h"
#include "store/todos.h"

namespace {

namespace fs = std::filesystem;
using vesko::Note;
using vesko::NotesQuery;
using vesko::Segment;
using vesko::store::History;

int library_notes() {
  static const int n = [] {
    const char* env = std::getenv("VESKO_BENCH_NOTES");
    int v = env && *env ? std::atoi(env) : 5000;
    return v > 0 ? v : 5000;
  }();
  return n;
}
constexpr int kDictations = 20000;
constexpr int kTurnsPerNote = 600;
// The three-hour meeting: a turn every five seconds.
constexpr int kLongNoteTurns = 3 * 3600 / 5;
// Raised whenever the generated library changes, so that an old file is made again.
constexpr int kLibraryVersion = 2;

class Rng {
 public:
  std::uint32_t next() {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed_ >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  template <class T, std::size_t N>
  const T& pick(const T (&list)[N]) {
    return list[below(N)];
  }

 private:
  std::uint64_t seed_ = 7;
};

// What meetings are about: each note has one topic, whose words come up often in it and now
// and then in others, so that the searched words hold in a few hundred notes, not in all.
struct Topic {
  const char* title;
  const char* tag;
  const char* words[8];
};

const Topic kTopics[] = {
    {"Budget review",
     "finance",
     {"budget", "forecast", "spend", "invoice", "margin", "quarter", "q3", "savings"}},
    {"Hiring sync",
     "hiring",
     {"hiring", "candidate", "interview", "offer", "recruiter", "onboarding", "role", "salary"}},
    {"Roadmap planning",
     "product",
     {"roadmap", "milestone", "feature", "priority", "release", "scope", "backlog", "estimate"}},
    {"Design critique",
     "design",
     {"design", "mockup", "layout", "typography", "colour", "prototype", "feedback", "icons"}},
    {"Customer call",
     "customers",
     {"customer", "renewal", "contract", "support", "churn", "pricing", "demo", "account"}},
    {"Launch prep",
     "launch",
     {"launch", "announcement", "press", "campaign", "landing", "signup", "webinar", "teaser"}},
    {"Security review",
     "security",
     {"security", "password", "audit", "breach", "encryption", "access", "phishing", "patch"}},
    {"Incident retro",
     "ops",
     {"incident", "outage", "latency", "rollback", "pager", "database", "alert", "postmortem"}},
    {"Research readout",
     "research",
     {"research", "survey", "participants", "insight", "persona", "journey", "diary", "study"}},
    {"Team offsite",
     "team",
     {"offsite", "venue", "agenda", "workshop", "travel", "dinner", "retreat", "icebreaker"}},
    {"Sales pipeline",
     "sales",
     {"pipeline", "deal", "prospect", "quota", "lead", "discount", "procurement", "closing"}},
    {"Board update",
     "board",
     {"board", "investors", "runway", "valuation", "metrics", "growth", "dilution", "strategy"}},
    {"Legal check-in",
     "legal",
     {"legal", "compliance", "trademark", "privacy", "clause", "liability", "counsel", "gdpr"}},
    {"Mobile app sync",
     "mobile",
     {"android", "iphone", "crash", "store", "notification", "tablet", "gesture", "offline"}},
    {"Data platform",
     "data",
     {"warehouse", "pipeline", "dashboard", "schema", "migration", "query", "partition", "etl"}},
    {"Garden club",
     "home",
     {"garden", "tomatoes", "compost", "seedlings", "watering", "greenhouse", "soil", "harvest"}},
};

const char* const kCommon[] = {
    "the",     "and",   "we",     "to",      "a",       "of",     "that",     "is",    "it",
    "for",     "so",    "on",     "with",    "this",    "be",     "have",     "you",   "I",
    "think",   "just",  "like",   "yeah",    "right",   "know",   "can",      "will",  "if",
    "about",   "what",  "maybe",  "next",    "week",    "need",   "should",   "could", "get",
    "done",    "make",  "sure",   "team",    "people",  "time",   "good",     "point", "thing",
    "really",  "okay",  "then",   "there",   "going",   "look",   "at",       "into",  "from",
    "update",  "plan",  "share",  "follow",  "up",      "notes",  "question", "idea",  "work",
    "meeting", "today", "monday", "friday",  "morning", "agree",  "issue",    "fix",   "send",
    "email",   "call",  "review", "numbers", "process", "change", "open",     "close", "start",
    "end",     "early", "later",  "again",   "still",   "also",   "because",  "when",  "how"};

const char* const kPeople[] = {"Ana",       "Ben",       "Chiara",    "Dmitri",   "Emeka",
                               "Farah",     "Gustav",    "Hana",      "Ibrahim",  "Jun",
                               "Speaker 1", "Speaker 2", "Speaker 3", "Speaker 4"};

const char* const kDue[] = {"Friday", "next week", "Monday", "end of month", "tomorrow"};

const char* const kGeneralTags[] = {"work", "weekly", "1-1", "planning", "follow-up", "urgent"};

std::string words_of(Rng& rng, const Topic& topic, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    // A topic's words come up often in its own notes and rarely in others: over a transcript
    // of thousands of words, a topic word is in about a tenth of the notes.
    std::uint32_t r = rng.below(10000);
    if (r < 1200)
      out += topic.words[rng.below(8)];
    else if (r < 1208)
      out += kTopics[rng.below(std::size(kTopics))].words[rng.below(8)];
    else
      out += rng.pick(kCommon);
  }
  return out;
}

Note make_note(Rng& rng, int i, int turns) {
  const Topic& topic = rng.pick(kTopics);
  Note n;
  n.created_ms =
      1704067200000 + static_cast<std::int64_t>(i) * 3 * 3600 * 1000 + rng.below(3600 * 1000);
  n.title =
      std::string(topic.title) + (rng.below(3) ? "" : " (week " + std::to_string(i % 52 + 1) + ")");
  n.tags = {topic.tag};
  for (unsigned t = 0, k = rng.below(3); t < k; ++t) n.tags.push_back(rng.pick(kGeneralTags));

  std::vector<std::string> speakers;
  for (unsigned s = 0, k = 2 + rng.below(4); s < k; ++s) speakers.push_back(rng.pick(kPeople));
  double at = 0;
  const int count = turns - turns / 10 + static_cast<int>(rng.below(turns / 5 + 1));
  for (int t = 0; t < count; ++t) {
    int turn = 4 + static_cast<int>(rng.below(17));
    Segment s;
    s.speaker = speakers[rng.below(static_cast<std::uint32_t>(speakers.size()))];
    s.start = at;
    at += turn / 2.5;
    s.end = at;
    s.text = words_of(rng, topic, turn) + ".";
    n.segments.push_back(std::move(s));
  }
  n.seconds = at;
  if (rng.below(5) == 0) n.my_notes = "Remember: " + words_of(rng, topic, 20 + rng.below(60));

  if (rng.below(100) < 85) {
    vesko::NoteSummary s;
    s.style = "general";
    s.title = topic.title;
    s.summary = words_of(rng, topic, 60 + rng.below(60)) + ".";
    for (unsigned k = 0, m = 3 + rng.below(3); k < m; ++k)
      s.key_points.push_back(words_of(rng, topic, 8 + rng.below(10)));
    for (unsigned k = 0, m = rng.below(5); k < m; ++k) {
      vesko::ActionItem a;
      a.task = words_of(rng, topic, 4 + rng.below(6));
      if (rng.below(2)) a.owner = speakers[0];
      if (rng.below(2)) a.due = rng.pick(kDue);
      s.action_items.push_back(std::move(a));
    }
    s.suggested_tags = {topic.words[0], topic.words[1]};
    n.summary = std::move(s);
  }
  for (unsigned b = 0, k = rng.below(4); b < k; ++b)
    n.bookmarks.push_back(vesko::Bookmark{b + 1, at * (b + 1) / 5, words_of(rng, topic, 2)});
  return n;
}

sqlite3* check_open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db ? sqlite3_errmsg(db) : "?");
    std::exit(1);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void die_on(const vesko::Status& s, const char* what) {
  if (s) return;
  std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
  std::exit(1);
}

bool library_is_current(const std::string& path) {
  if (!fs::exists(path)) return false;
  sqlite3* db = check_open(path, SQLITE_OPEN_READONLY);
  bool ok = false;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT (SELECT user_version FROM pragma_user_version), count(*) FROM "
                         "notes",
                         -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    ok = sqlite3_column_int(s, 0) == kLibraryVersion && sqlite3_column_int(s, 1) == library_notes();
  sqlite3_finalize(s);
  sqlite3_close(db);
  return ok;
}

void make_library(History& h) {
  const int notes = library_notes();
  std::fprintf(stderr, "making a library of %d notes and %d dictations in %s ...\n", notes,
               kDictations, h.path().c_str());
  Rng rng;
  die_on(h.run([&](vesko::store::Connection& c) {
    sqlite3* db = c.get();
    return vesko::store::immediate(db, [&]() -> vesko::Status {
      for (int d = 0; d < kDictations; ++d) {
        const Topic& topic = rng.pick(kTopics);
        std::string text = words_of(rng, topic, 5 + static_cast<int>(rng.below(40)));
        const std::int64_t at = 1704067200000 + static_cast<std::int64_t>(d) * 3600 * 1000 *
                                                    static_cast<std::int64_t>(notes) * 3 /
                                                    kDictations;
        STORE_CHECK(vesko::store::run(db,
                                      "INSERT INTO entries (created_ms, kind, text, seconds, app) "
                                      "VALUES (?1, 'dictation', ?2, ?3, 'Editor')",
                                      at, text, 2.0 + rng.below(30)));
        STORE_CHECK(vesko::store::add_entry_words(db, text));
      }
      for (int i = 0; i < notes; ++i) {
        Note n = make_note(rng, i, i == notes / 2 ? kLongNoteTurns : kTurnsPerNote);
        auto id = vesko::store::insert_note_row(db, n);
        if (!id) return vesko::err(id.error());
        // A tenth of the notes have own to-dos; some action items are ticked.
        if (rng.below(10) == 0)
          STORE_CHECK(vesko::store::run(
              db, "INSERT INTO todo_mine (note_id, task, created_ms) VALUES (?1, ?2, ?3)", *id,
              "Follow up on " + std::string(kTopics[rng.below(std::size(kTopics))].words[0]),
              n.created_ms));
        if (n.summary && !n.summary->action_items.empty() && rng.below(3) == 0)
          STORE_CHECK(vesko::store::run(
              db, "INSERT INTO todo_done (note_id, key, done_ms) VALUES (?1, ?2, ?3)", *id,
              vesko::store::todo_key(n.summary->action_items[0].task), n.created_ms + 1000));
      }
      return vesko::store::exec(
          db, ("PRAGMA user_version = " + std::to_string(kLibraryVersion)).c_str());
    });
  }),
         "making the library");
  die_on(h.checkpoint(), "checkpoint");
}

struct Library {
  std::string path;
  std::unique_ptr<History> history;
  sqlite3* raw = nullptr;  // the floor's own connection
};

Library& library() {
  static Library lib = [] {
    const char* env = std::getenv("VESKO_BENCH_DIR");
    fs::path dir =
        env && *env ? fs::path(env)
                    : fs::temp_directory_path() / ("vesko-store-bench-" + std::to_string(getuid()));
    fs::create_directories(dir);
    Library l;
    l.path = (dir / ("history-" + std::to_string(library_notes()) + ".db")).string();
    if (!library_is_current(l.path)) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(l.path + suffix);
      History maker(l.path);
      make_library(maker);
    }
    l.history = std::make_unique<History>(l.path);
    l.raw = check_open(l.path, SQLITE_OPEN_READONLY);
    // The page cache the store's own connection has: with SQLite's default of 2 MB the floor
    // would read again from the file the pages the store keeps.
    sqlite3_exec(l.raw, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    return l;
  }();
  return lib;
}

// Steps a statement to its end reading every column as the store would, but parsing nothing.
// The number of rows.
std::int64_t floor_rows(sqlite3* db, const std::string& sql,
                        const std::vector<std::string>& texts = {}) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(s, static_cast<int>(i + 1), texts[i].data(),
                      static_cast<int>(texts[i].size()), SQLITE_STATIC);
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
        std::string copy(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
        bytes += copy.size();
        benchmark::DoNotOptimize(copy);
      } else {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(s, c));
      }
    }
  }
  sqlite3_finalize(s);
  benchmark::DoNotOptimize(bytes);
  return rows;
}

// Runs `once` per iteration; reports the rows of the last run and the 95th percentile of the
// iterations' times.
template <class B, class F>
void measure_after(benchmark::State& state, B&& before, F&& once) {
  std::int64_t rows = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    rows = once();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  state.counters["rows"] = static_cast<double>(rows);
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}

template <class F>
void measure(benchmark::State& state, F&& once) {
  measure_after(
      state, [] {}, std::forward<F>(once));
}

template <class R>
std::int64_t count_or_fail(benchmark::State& state, const R& r) {
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return 0;
  }
  benchmark::DoNotOptimize(*r);
  return static_cast<std::int64_t>(r->size());
}

const std::string kSelectNotes = "SELECT " + std::string(vesko::store::kNoteColumns);

NotesQuery words(const char* text) {
  NotesQuery q;
  q.text = text;
  return q;
}

// Listing: the newest 2000 notes, as the library page asks, those of a tag and those of a
// month. The floor reads the same rows column by column: exactly the columns a list row shows,
// the transcript's speakers and the row's kept snippet in place of the transcript.

const std::string kListColumns =
    "SELECT id, created_ms, title, seconds, tags, speakers, snippet, audio_path IS NOT NULL, "
    "state, imported IS NOT NULL";

void BM_ListNewest_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state, [&] { return count_or_fail(state, vesko::store::list_note_items(h, {})); });
}
BENCHMARK(BM_ListNewest_store)->Unit(benchmark::kMillisecond);

void BM_ListNewest_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string sql =
      kListColumns + " FROM notes WHERE created_ms >= 0 ORDER BY created_ms DESC LIMIT 2000";
  measure(state, [&] { return floor_rows(db, sql); });
}
BENCHMARK(BM_ListNewest_sql)->Unit(benchmark::kMillisecond);

void BM_ListTag_store(benchmark::State& state) {
  History& h = *library().history;
  NotesQuery q;
  q.tag = "finance";
  measure(state, [&] { return count_or_fail(state, vesko::store::list_note_items(h, q)); });
}
BENCHMARK(BM_ListTag_store)->Unit(benchmark::kMillisecond);

// A list by tag reads the rows of that tag's notes: its floor is listing as many of the newest
// notes.
void BM_ListTag_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::int64_t tagged = floor_rows(
      db, "SELECT notes.id FROM notes, json_each(notes.tags) t WHERE t.value = ?1 LIMIT 2000",
      {"finance"});
  const std::string sql = kListColumns +
                          " FROM notes WHERE created_ms >= 0 ORDER BY created_ms DESC LIMIT " +
                          std::to_string(tagged);
  measure(state, [&] { return floor_rows(db, sql); });
}
BENCHMARK(BM_ListTag_sql)->Unit(benchmark::kMillisecond);

// Notes are three hours apart: a month holds about 240 of them.
constexpr std::int64_t kMonthFrom = 1704067200000 + 30LL * 24 * 3600 * 1000;
constexpr std::int64_t kMonthTo = kMonthFrom + 30LL * 24 * 3600 * 1000;

void BM_ListMonth_store(benchmark::State& state) {
  History& h = *library().history;
  NotesQuery q;
  q.fromMs = kMonthFrom;
  q.toMs = kMonthTo;
  measure(state, [&] { return count_or_fail(state, vesko::store::list_note_items(h, q)); });
}
BENCHMARK(BM_ListMonth_store)->Unit(benchmark::kMillisecond);

void BM_ListMonth_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string sql =
      kListColumns + " FROM notes WHERE created_ms >= " + std::to_string(kMonthFrom) +
      " AND created_ms < " + std::to_string(kMonthTo) + " ORDER BY created_ms DESC LIMIT 2000";
  measure(state, [&] { return floor_rows(db, sql); });
}
BENCHMARK(BM_ListMonth_sql)->Unit(benchmark::kMillisecond);

// The search users run: what the search box and the AI tools' search_notes answer, notes with
// their quotes, dictations and to-dos, against the raw full-text query for the same words.
// "budget" is a topic word, in about a tenth of the notes; "meeting" is said in nearly all.

std::int64_t search_rows(benchmark::State& state, const vesko::SearchArgs& args) {
  auto r = vesko::search::search_library(*library().history, args, true);
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return 0;
  }
  benchmark::DoNotOptimize(*r);
  return static_cast<std::int64_t>(r->total.notes);
}

vesko::SearchArgs search_args(const char* text, bool loose = false) {
  vesko::SearchArgs a;
  a.text = text;
  a.loose = loose;
  return a;
}

const std::string kRawMatch = "SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1";

void BM_SearchBudget_store(benchmark::State& state) {
  measure(state, [&] { return search_rows(state, search_args("budget")); });
}
BENCHMARK(BM_SearchBudget_store)->Unit(benchmark::kMillisecond);

void BM_SearchBudget_sql(benchmark::State& state) {
  measure(state, [&] { return floor_rows(library().raw, kRawMatch, {"\"budget\""}); });
}
BENCHMARK(BM_SearchBudget_sql)->Unit(benchmark::kMillisecond);

// The first search after a write through the store's connection (a dictation saved, a to-do
// ticked): what the connection keeps of the notes between searches is read again. Not timed:
// the write.
void BM_SearchBudgetAfterWrite_store(benchmark::State& state) {
  auto& h = *library().history;
  auto touch = [&] {
    die_on(h.run([](vesko::store::Connection& c) {
      return vesko::store::run(c.get(),
                               "UPDATE todo_mine SET done_ms = done_ms "
                               "WHERE id = (SELECT min(id) FROM todo_mine)");
    }),
           "a write");
  };
  measure_after(state, touch, [&] { return search_rows(state, search_args("budget")); });
}
BENCHMARK(BM_SearchBudgetAfterWrite_store)->Unit(benchmark::kMillisecond);

void BM_SearchBudgetAfterWrite_sql(benchmark::State& state) {
  measure(state, [&] { return floor_rows(library().raw, kRawMatch, {"\"budget\""}); });
}
BENCHMARK(BM_SearchBudgetAfterWrite_sql)->Unit(benchmark::kMillisecond);

// The search also answers from the dictations' index for the same words: the floor of both
// raw queries.
const std::string kRawEntries = "SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?1";

std::int64_t both_floors(const std::string& match) {
  floor_rows(library().raw, kRawEntries, {match});
  return floor_rows(library().raw, kRawMatch, {match});
}

void BM_SearchBudget_both(benchmark::State& state) {
  measure(state, [&] { return both_floors("\"budget\""); });
}
BENCHMARK(BM_SearchBudget_both)->Unit(benchmark::kMillisecond);

void BM_SearchMeeting_store(benchmark::State& state) {
  measure(state, [&] { return search_rows(state, search_args("meeting")); });
}
BENCHMARK(BM_SearchMeeting_store)->Unit(benchmark::kMillisecond);

void BM_SearchMeeting_sql(benchmark::State& state) {
  measure(state, [&] { return floor_rows(library().raw, kRawMatch, {"\"meeting\""}); });
}
BENCHMARK(BM_SearchMeeting_sql)->Unit(benchmark::kMillisecond);

void BM_SearchMeeting_both(benchmark::State& state) {
  measure(state, [&] { return both_floors("\"meeting\""); });
}
BENCHMARK(BM_SearchMeeting_both)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWords_store(benchmark::State& state) {
  measure(state, [&] { return search_rows(state, search_args("budget forecast")); });
}
BENCHMARK(BM_SearchTwoWords_store)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWords_sql(benchmark::State& state) {
  measure(state,
          [&] { return floor_rows(library().raw, kRawMatch, {"\"budget\" AND \"forecast\""}); });
}
BENCHMARK(BM_SearchTwoWords_sql)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWords_both(benchmark::State& state) {
  measure(state, [&] { return both_floors("\"budget\" AND \"forecast\""); });
}
BENCHMARK(BM_SearchTwoWords_both)->Unit(benchmark::kMillisecond);

// Question mode: the search of a question, and the passages picked for it up to the request
// to the service. The floor is the raw full-text query for its content words.

const char* const kQuestion = "what did we decide about the budget forecast";

// The 40 best notes for words, read whole.
const std::string kRanked =
    " FROM notes_fts f JOIN notes ON notes.id = f.rowid WHERE notes_fts MATCH ?1 AND "
    "created_ms >= 0 ORDER BY f.rank LIMIT 40";

void BM_SearchQuestion_store(benchmark::State& state) {
  measure(state, [&] { return search_rows(state, search_args(kQuestion, true)); });
}
BENCHMARK(BM_SearchQuestion_store)->Unit(benchmark::kMillisecond);

void BM_SearchQuestion_sql(benchmark::State& state) {
  measure(state, [&] {
    return floor_rows(library().raw, kRawMatch, {"\"decide\" OR \"budget\" OR \"forecast\""});
  });
}
BENCHMARK(BM_SearchQuestion_sql)->Unit(benchmark::kMillisecond);

void BM_QuestionPassages_store(benchmark::State& state) {
  measure(state, [&] {
    auto r = vesko::search::retrieve_passages(*library().history, kQuestion, std::nullopt,
                                              std::nullopt, true);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return std::int64_t{0};
    }
    benchmark::DoNotOptimize(*r);
    return std::int64_t{1};
  });
}
BENCHMARK(BM_QuestionPassages_store)->Unit(benchmark::kMillisecond);

// The floor reads, column by column, what the passages are made from: the counts of the
// period, the 40 best notes for the content words, and the dictations holding any and all
// of them.
void BM_QuestionPassages_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string dictations =
      "SELECT id, created_ms, kind, text, seconds, language, app FROM entries WHERE kind = "
      "'dictation' AND created_ms >= 0 AND id IN (SELECT rowid FROM entries_fts WHERE "
      "entries_fts MATCH ?1) ORDER BY created_ms DESC LIMIT 300";
  measure(state, [&] {
    floor_rows(db, "SELECT count(*) FROM notes WHERE created_ms >= 0");
    floor_rows(db, "SELECT count(*) FROM entries WHERE kind = 'dictation' AND created_ms >= 0");
    floor_rows(db, dictations, {"\"decide\" OR \"budget\" OR \"forecast\""});
    floor_rows(db, dictations, {"\"decide\" AND \"budget\" AND \"forecast\""});
    floor_rows(db, kSelectNotes + kRanked, {"\"decide\" OR \"budget\" OR \"forecast\""});
    return std::int64_t{1};
  });
}
BENCHMARK(BM_QuestionPassages_sql)->Unit(benchmark::kMillisecond);

// Searching by words of three characters or more, through the trigram index.

const std::string kMatchOne =
    " FROM notes WHERE created_ms >= 0 AND id IN (SELECT rowid FROM notes_fts WHERE notes_fts "
    "MATCH ?1) ORDER BY created_ms DESC LIMIT 2000";
const std::string kMatchThree =
    " FROM notes WHERE created_ms >= 0 AND id IN (SELECT rowid FROM notes_fts WHERE notes_fts "
    "MATCH ?1) AND id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?2) AND id IN "
    "(SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?3) ORDER BY created_ms DESC LIMIT 2000";

void BM_SearchOneWord_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state,
          [&] { return count_or_fail(state, vesko::store::list_note_items(h, words("budget"))); });
}
BENCHMARK(BM_SearchOneWord_store)->Unit(benchmark::kMillisecond);

void BM_SearchOneWord_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  measure(state, [&] { return floor_rows(db, kListColumns + kMatchOne, {"\"budget\""}); });
}
BENCHMARK(BM_SearchOneWord_sql)->Unit(benchmark::kMillisecond);

void BM_SearchThreeWords_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state, [&] {
    return count_or_fail(state, vesko::store::list_note_items(h, words("budget forecast invoice")));
  });
}
BENCHMARK(BM_SearchThreeWords_store)->Unit(benchmark::kMillisecond);

void BM_SearchThreeWords_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  measure(state, [&] {
    return floor_rows(db, kListColumns + kMatchThree,
                      {"\"budget\"", "\"forecast\"", "\"invoice\""});
  });
}
BENCHMARK(BM_SearchThreeWords_sql)->Unit(benchmark::kMillisecond);

// A word of two characters: no index serves it, every note's searchable text is scanned. The
// floor compares with SQLite's own LIKE, which ignores the case of ASCII letters only, where
// the store lower-cases every text by the full Unicode mapping first.

// The scan reads the trigram table's copy of every text, gigabytes at 20,000 notes: once the
// machine's other work has pushed them out of the page cache, whichever of the pair ran first
// read them from the disk (26 s against 1.4 s once cached). Both run on a warm cache.
void BM_SearchShortWord_store(benchmark::State& state) {
  History& h = *library().history;
  floor_rows(library().raw, "SELECT count(*) FROM notes_fts WHERE body LIKE '%q3%'");
  measure(state,
          [&] { return count_or_fail(state, vesko::store::list_note_items(h, words("q3"))); });
}
BENCHMARK(BM_SearchShortWord_store)->Unit(benchmark::kMillisecond);

void BM_SearchShortWord_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string sql = kListColumns +
                          " FROM notes WHERE created_ms >= 0 AND id IN (SELECT rowid FROM "
                          "notes_fts WHERE body LIKE ?1 ESCAPE '\\') ORDER BY created_ms DESC "
                          "LIMIT 2000";
  measure(state, [&] { return floor_rows(db, sql, {"%q3%"}); });
}
BENCHMARK(BM_SearchShortWord_sql)->Unit(benchmark::kMillisecond);

// The ranked read of a question: 40 notes, best first, with their to-dos.

const std::vector<std::string> kQuestionWords{"budget", "forecast", "hiring"};

void BM_RankNotes_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state, [&] {
    return count_or_fail(
        state, vesko::store::rank_notes(h, kQuestionWords, std::nullopt, std::nullopt, 40));
  });
}
BENCHMARK(BM_RankNotes_store)->Unit(benchmark::kMillisecond);

void BM_RankNotes_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  measure(state, [&] {
    return floor_rows(db, kSelectNotes + kRanked, {"\"budget\" OR \"forecast\" OR \"hiring\""});
  });
}
BENCHMARK(BM_RankNotes_sql)->Unit(benchmark::kMillisecond);

// With a misspelt word no note holds, the three-letter pieces of it bring in near notes.

const std::vector<std::string> kMisspelt{"tomatos", "greenhose"};

void BM_RankNotesMisspelt_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state, [&] {
    return count_or_fail(state,
                         vesko::store::rank_notes(h, kMisspelt, std::nullopt, std::nullopt, 40));
  });
}
BENCHMARK(BM_RankNotesMisspelt_store)->Unit(benchmark::kMillisecond);

void BM_RankNotesMisspelt_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string count = "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH ?1";
  auto pieces = [](const std::string& word) {
    std::string out;
    for (const auto& t : vesko::store::trigram_terms(word)) out += (out.empty() ? "" : " OR ") + t;
    return out;
  };
  const std::string first = pieces("tomatos"), second = pieces("greenhose");
  measure(state, [&] {
    std::int64_t rows = floor_rows(db, kSelectNotes + kRanked, {"\"tomatos\" OR \"greenhose\""});
    floor_rows(db, count, {"\"tomatos\""});
    rows += floor_rows(db, kSelectNotes + kRanked, {first});
    floor_rows(db, count, {"\"greenhose\""});
    return rows;
  });
}
BENCHMARK(BM_RankNotesMisspelt_sql)->Unit(benchmark::kMillisecond);

// Every to-do of the library: the action items of every summary and the own to-dos.

void BM_ListTodos_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state, [&] { return count_or_fail(state, vesko::store::list_todos(h, {})); });
}
BENCHMARK(BM_ListTodos_store)->Unit(benchmark::kMillisecond);

void BM_ListTodos_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string sql =
      "SELECT n.id, n.title, n.created_ms, json_extract(a.value, '$.task'), "
      "json_extract(a.value, '$.owner'), json_extract(a.value, '$.due'), d.done_ms "
      "FROM notes n, json_each(n.summary, '$.action_items') a "
      "LEFT JOIN todo_done d ON d.note_id = n.id AND d.key = lower(json_extract(a.value, "
      "'$.task')) WHERE json_valid(n.summary) AND trim(json_extract(a.value, '$.task')) <> '' "
      "UNION ALL SELECT n.id, n.title, n.created_ms, m.task, NULL, NULL, m.done_ms "
      "FROM notes n JOIN todo_mine m ON m.note_id = n.id "
      "ORDER BY 3 DESC, 1 DESC";
  measure(state, [&] { return floor_rows(db, sql); });
}
BENCHMARK(BM_ListTodos_sql)->Unit(benchmark::kMillisecond);

// The notes the summary batch would write: no summary text, none pending, 40 words or more.

void BM_NotesWithoutSummary_store(benchmark::State& state) {
  History& h = *library().history;
  measure(state, [&] { return count_or_fail(state, vesko::store::notes_without_summary(h)); });
}
BENCHMARK(BM_NotesWithoutSummary_store)->Unit(benchmark::kMillisecond);

// The floor is the least reading that answer needs: the notes of the index of those without a
// summary, and for each, where its turns start in its full-text body and where each one ends
// (turn_layout), then the body from there, read straight from the table FTS5 keeps it in, in
// the store's steps (a kilobyte, then doubling) as far as the turn that brings forty
// space-separated words (every generated transcript has far more, so the rows are the same).
void BM_NotesWithoutSummary_sql(benchmark::State& state) {
  sqlite3* db = library().raw;
  const std::string sql =
      "SELECT id FROM notes WHERE summary_server_id IS NULL AND COALESCE(CASE WHEN "
      "json_valid(summary) THEN json_extract(summary, '$.summary') END, '') = '' "
      "ORDER BY created_ms DESC, id DESC";
  sqlite3_stmt* layout = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT said_bytes, bytes FROM turn_layout WHERE note_id = ?1", -1,
                         &layout, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    return;
  }
  sqlite3_blob* body = nullptr;
  std::string part;
  std::vector<std::uint32_t> ends;
  measure(state, [&] {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(s, 0);
      sqlite3_bind_int64(layout, 1, id);
      if (sqlite3_step(layout) != SQLITE_ROW) {
        state.SkipWithError("a note without its turns' layout");
        break;
      }
      const auto from = static_cast<std::size_t>(sqlite3_column_int64(layout, 0));
      ends.resize(static_cast<std::size_t>(sqlite3_column_bytes(layout, 1)) / sizeof ends[0]);
      if (!ends.empty()) std::memcpy(ends.data(), sqlite3_column_blob(layout, 1), ends.size() * 4);
      sqlite3_reset(layout);
      const int opened =
          body ? sqlite3_blob_reopen(body, id)
               : sqlite3_blob_open(db, "main", "notes_fts_content", "c0", id, 0, &body);
      if (opened != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      const std::size_t most = static_cast<std::size_t>(sqlite3_blob_bytes(body)) - from;
      part.clear();
      int words = 0;
      for (std::size_t t = 0; t + 1 < ends.size() && words < 40; ++t) {
        const std::size_t end = ends[t + 1] - 1;
        if (part.size() < end) {
          const std::size_t had = part.size();
          std::size_t to = std::max<std::size_t>(2 * had, 1024);
          while (to < end) to *= 2;
          to = std::min(to, most);
          part.resize(to);
          sqlite3_blob_read(body, part.data() + had, static_cast<int>(to - had),
                            static_cast<int>(from + had));
        }
        for (std::size_t i = ends[t]; i < end; ++i) words += part[i] == ' ' ? 1 : 0;
        ++words;
      }
      ++rows;
    }
    sqlite3_finalize(s);
    return rows;
  });
  sqlite3_blob_close(body);
  sqlite3_finalize(layout);
}
BENCHMARK(BM_NotesWithoutSummary_sql)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each store operation's time over its floor's.
class FloorReporter : public benchmark::ConsoleReporter {
 public:
  FloorReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the runs.
    for (const Run& r : runs) {
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0)) continue;
      const std::string& name = r.run_name.function_name;
      ms_[name] = r.GetAdjustedRealTime();
      auto rows = r.counters.find("rows");
      if (rows != r.counters.end()) rows_[name] = rows->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nlibrary: %d notes, %d dictations, %.0f MB\n", library_notes(), kDictations,
                static_cast<double>(fs::file_size(library().path)) / 1e6);
    for (const auto& [name, ms] : ms_) {
      if (!name.ends_with("_store")) continue;
      std::string base = name.substr(0, name.size() - 6);
      auto floor = ms_.find(base + "_sql");
      if (floor == ms_.end() || floor->second <= 0) continue;
      std::printf("%-26s %9.2f ms  floor %9.2f ms  %5.2fx  (%.0f rows, floor %.0f)",
                  base.c_str() + 3, ms, floor->second, ms / floor->second, rows_[name],
                  rows_[base + "_sql"]);
      // Where the operation also reads a second index, the floor of both raw queries.
      if (auto both = ms_.find(base + "_both"); both != ms_.end() && both->second > 0)
        std::printf("  both indexes %7.2f ms  %5.2fx", both->second, ms / both->second);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> ms_;
  std::map<std::string, double> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  library();
  FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

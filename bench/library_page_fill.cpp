// Writes the library that bench/library_page.sh opens in the real window: NOTES notes of about
// 600 turns each, an hour apart going back from now, with titles, tags, speakers and a summary,
// and as the second newest one three-hour meeting of 1,800 turns. The notes go through the
// store's own insert, so the file is what the program itself would have written.
//
//   library_page_fill FILE NOTES
//
// For bench/first_play.sh: one note for each recording named, the first newest, each of one
// speaker's turn as long as the recording.
//
//   library_page_fill --recordings FILE SECONDS RECORDING...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/rows.h"
#include "store/history.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/sql.h"

namespace {

constexpr int kTurns = 600;
constexpr int kLongTurns = 1800;
constexpr std::int64_t kHourMs = 3600 * 1000;

const char* const kWords[] = {
    "we",       "should", "ship",    "the",      "release", "after", "review",  "budget",
    "numbers",  "look",   "good",    "customer", "asked",   "about", "pricing", "next",
    "week",     "design", "needs",   "another",  "pass",    "on",    "layout",  "team",
    "agreed",   "to",     "follow",  "up",       "with",    "legal", "before",  "launch",
    "I",        "think",  "that",    "works",    "for",     "me",    "maybe",   "move",
    "deadline", "friday", "support", "tickets",  "went",    "down",  "this",    "month"};
const char* const kPeople[] = {"Ana", "Ben", "Chiara", "Dmitri", "Emeka", "Farah"};
const char* const kTitles[] = {"Weekly sync",   "Budget review", "Design critique",
                               "Customer call", "Launch prep",   "Hiring sync"};
const char* const kTags[] = {"work", "finance", "design", "customers", "launch", "hiring"};

std::uint64_t state = 1;
std::uint32_t below(std::uint32_t n) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(state >> 33) % n;
}

std::string sentence(int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[below(std::size(kWords))];
  }
  return out + ".";
}

vesko::Note note(int index, int turns, std::int64_t now_ms) {
  vesko::Note n;
  n.created_ms = now_ms - (index + 1) * kHourMs;
  const auto topic = below(std::size(kTitles));
  n.title = std::string(kTitles[topic]) + " " + std::to_string(index + 1);
  n.tags = {kTags[topic]};
  if (below(3) == 0) n.tags.push_back("work");
  const auto speakers = 2 + below(4);
  double at = 0;
  for (int t = 0; t < turns; ++t) {
    vesko::Segment s;
    s.speaker = kPeople[below(speakers)];
    s.start = at;
    at += 6;
    s.end = at;
    s.text = sentence(8 + static_cast<int>(below(12)));
    n.segments.push_back(std::move(s));
  }
  n.seconds = at;
  vesko::NoteSummary summary;
  summary.style = "general";
  summary.summary = sentence(40);
  for (int k = 0; k < 3; ++k) summary.key_points.push_back(sentence(10));
  n.summary = std::move(summary);
  return n;
}

vesko::Note recording_note(int index, double seconds, const char* recording, std::int64_t now_ms) {
  vesko::Note n;
  n.created_ms = now_ms - (index + 1) * kHourMs;
  n.title = "Recording " + std::to_string(index + 1);
  n.seconds = seconds;
  n.segments.push_back({"Ana", 0, seconds, "Hello."});
  n.audio_path = std::filesystem::absolute(recording).string();
  return n;
}

// A new library at `path` of `notes` notes, the i-th made by note_at(i, now).
int write_library(const std::string& path, int notes,
                  const std::function<vesko::Note(int, std::int64_t)>& note_at) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  const std::int64_t now_ms = vesko::store::now_ms_or_zero();
  vesko::store::History history(path);
  auto made = history.run([&](vesko::store::Connection& c) {
    return vesko::store::immediate(c.get(), [&]() -> vesko::Status {
      for (int i = 0; i < notes; ++i) {
        auto id = vesko::store::insert_note_row(c.get(), note_at(i, now_ms));
        if (!id) return vesko::err(id.error());
      }
      return {};
    });
  });
  if (made) made = history.checkpoint();
  if (!made) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), made.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--recordings") {
    if (argc < 5 || std::atof(argv[3]) <= 0) {
      std::fprintf(stderr, "usage: %s --recordings FILE SECONDS RECORDING...\n", argv[0]);
      return 2;
    }
    const double seconds = std::atof(argv[3]);
    return write_library(argv[2], argc - 4, [&](int i, std::int64_t now_ms) {
      return recording_note(i, seconds, argv[4 + i], now_ms);
    });
  }
  if (argc == 2) {
    // A library made by an earlier build: opening it brings it to the current layout once, so
    // the timed starts don't each pay for that.
    vesko::store::History history(argv[1]);
    auto opened = history.checkpoint();
    if (!opened) {
      std::fprintf(stderr, "%s: %s\n", argv[1], opened.error().c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 3 || std::atoi(argv[2]) < 2) {
    std::fprintf(stderr, "usage: %s FILE [NOTES (at least 2)]\n", argv[0]);
    return 2;
  }
  return write_library(argv[1], std::atoi(argv[2]), [](int i, std::int64_t now_ms) {
    return note(i, i == 1 ? kLongTurns : kTurns, now_ms);
  });
}

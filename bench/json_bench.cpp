// Reading the note library's rows: our record reader against a general-purpose DOM parser
// on the same ~1 MB list of notes. The last line prints the throughput ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/json.h"

namespace {

// Builds one JSON text of made-up notes and times it four ways: read into typed records, read into
// a generic value, read by nlohmann's DOM, and written back from the records. The Fields
// specializations tie the two structs to the JSON keys that make_library writes. The reading
// benchmarks share that cached text and report bytes processed, which the library turns into a
// rate. RatioReporter gathers those rates as runs finish and prints the comparison at the end.
struct Segment {
  std::optional<std::string> speaker;
  double start = 0;
  double end = 0;
  std::string text;
};

struct Note {
  std::int64_t id = 0;
  std::string title;
  std::int64_t created_ms = 0;
  double duration = 0;
  std::vector<std::string> tags;
  std::string summary;
  std::vector<Segment> segments;
};

}  // namespace

// Specializations have to stand in a namespace that encloses vesko::json, so the unnamed namespace
// is closed before them and reopened after. They must also come before the first parse or write
// that would instantiate the template for these types.
template <>
struct vesko::json::Fields<Segment> {
  static constexpr std::string_view name = "Segment";
  static constexpr auto list =
      std::tuple{json::opt("speaker", &Segment::speaker), json::req("start", &Segment::start),
                 json::req("end", &Segment::end), json::req("text", &Segment::text)};
};

template <>
struct vesko::json::Fields<Note> {
  static constexpr std::string_view name = "Note";
  // These keys must match the ones make_library writes, or the record benchmark stops reading the
  // same data as the others.
  static constexpr auto list = std::tuple{json::req("id", &Note::id),
                                          json::req("title", &Note::title),
                                          json::req("created_ms", &Note::created_ms),
                                          json::req("duration", &Note::duration),
                                          json::opt("tags", &Note::tags),
                                          json::opt("summary", &Note::summary),
                                          json::opt("segments", &Note::segments)};
};

namespace {

// A deterministic list of notes of about `bytes` bytes, written with our writer.
std::string make_library(std::size_t bytes) {
  // The accented words, the quoted one and the slash put multi-byte text and escapes into the
  // strings, not just plain ASCII runs.
  static const char* const kWords[] = {
      "meeting", "budget", "we",     "should", "ship",   "the",   "release",  "on",
      "Friday",  "café",   "review", "notes",  "action", "items", "\"done\"", "next",
      "quarter", "über",   "team",   "plan",   "a/b",    "tests", "customer", "call"};
  std::uint64_t seed = 42;
  auto next = [&] {
    // The unsigned multiplication wraps modulo 2^64 by design. Only the top 31 bits are returned,
    // because the low bits of such a generator repeat with short periods.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  auto sentence = [&](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += kWords[next() % (sizeof kWords / sizeof *kWords)];
    }
    if (next() % 4 == 0) s += "\n";
    return s;
  };
  vesko::json::Writer w;
  w.begin_array();
  // The size is checked before each note, so the text ends somewhat past the requested length, by
  // at most one note and the closing bracket.
  for (std::int64_t id = 1; w.str().size() < bytes; ++id) {
    w.begin_object();
    w.key("id");
    w.i64(id);
    w.key("title");
    w.string(sentence(4));
    w.key("created_ms");
    w.i64(1700000000000 + id * 3600000);
    w.key("duration");
    // Dividing by 37 mostly gives long fractions, so numbers with many digits are read and written
    // too.
    w.f64(60.0 + (next() % 100000) / 37.0);
    w.key("tags");
    w.begin_array();
    // The count is drawn once, giving 0 to 3 tags from the first eight words; repeats can occur,
    // and a count of 0 leaves an empty array.
    for (unsigned t = 0, n = next() % 4; t < n; ++t) w.string(kWords[next() % 8]);
    w.end_array();
    w.key("summary");
    w.string(sentence(40));
    w.key("segments");
    w.begin_array();
    double at = 0;
    for (int s = 0; s < 12; ++s) {
      w.begin_object();
      w.key("speaker");
      // Segments 4 and 9 of the twelve get a null speaker, so the optional field meets both null
      // and text.
      if (s % 5 == 4)
        w.null();
      else
        w.string(s % 2 ? "Speaker 2" : "Speaker 1");
      w.key("start");
      w.f64(at);
      // Each segment starts where the last one ended and runs 1.00 to 10.99 s: a draw ending in
      // 250 adds 3.5 s.
      at += 1.0 + (next() % 1000) / 100.0;
      w.key("end");
      w.f64(at);
      w.key("text");
      w.string(sentence(12));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

const std::string& library() {
  // Built on the first call, which each reading benchmark makes before its loop, so generation is
  // never timed.
  static const std::string text = make_library(1 << 20);
  return text;
}

void BM_OurRecords(benchmark::State& state) {
  const std::string& text = library();
  for (auto _ : state) {
    auto notes = vesko::json::parse<std::vector<Note>>(text);
    if (!notes.ok()) state.SkipWithError(notes.error().c_str());
    // The records are destroyed at the end of each pass, so freeing them is part of the measured
    // time.
    benchmark::DoNotOptimize(notes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurRecords)->Unit(benchmark::kMillisecond);

void BM_OurValue(benchmark::State& state) {
  const std::string& text = library();
  for (auto _ : state) {
    auto v = vesko::json::parse<vesko::json::Value>(text);
    if (!v.ok()) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurValue)->Unit(benchmark::kMillisecond);

void BM_ReferenceDom(benchmark::State& state) {
  const std::string& text = library();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceDom)->Unit(benchmark::kMillisecond);

void BM_OurWriter(benchmark::State& state) {
  // Parsed once before the loop, so only writing is timed.
  auto notes = vesko::json::parse<std::vector<Note>>(library());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = vesko::json::write(*notes);
    // Counts the bytes actually produced, since the output need not be as long as the input text.
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_OurWriter)->Unit(benchmark::kMillisecond);

// Prints the usual table, then how our readers compare with the reference.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only on a terminal, which keeps escape codes out of piped output.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Stored in units of 10^6 bytes under the benchmark's name; a later run of the same name
      // replaces the earlier figure.
      if (it != r.counters.end()) mb_per_s_[r.benchmark_name()] = it->second.value / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ref = mb_per_s_.find("BM_ReferenceDom");
    // Without a reference figure, for example when a filter left that benchmark out, no ratios are
    // printed; the check also prevents division by zero.
    if (ref == mb_per_s_.end() || ref->second <= 0) return;
    std::printf("input: %zu bytes\n", library().size());
    // These names must match the registered functions. With 300 MB/s against 200 the line ends in
    // 1.50x, so above 1 means ours is faster.
    for (const char* ours : {"BM_OurRecords", "BM_OurValue"}) {
      auto it = mb_per_s_.find(ours);
      if (it == mb_per_s_.end()) continue;
      std::printf("%s %.0f MB/s vs reference %.0f MB/s: %.2fx\n", ours, it->second, ref->second,
                  it->second / ref->second);
    }
  }

 private:
  std::map<std::string, double> mb_per_s_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever remains is a mistyped option
  // and ends the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

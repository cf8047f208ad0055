// The readers of files picked for import against crafted input of 10 MiB: a page of "<a" with
// no ">", text of "&" with no ";", a cue file whose cues are all markup and references, and
// Word document text made of references. Adding files reads each one on trial, so every reader
// must stay linear in its input: each of these reads in well under a second. The floor is a
// plain pass over the same bytes (counting one character), which no reader can beat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "import/docx.h"
#include "import/html.h"
#include "import/transcript_reader.h"

namespace {

constexpr std::size_t kSize = 10u << 20;

std::string repeated(std::string_view piece, std::size_t size = kSize) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

void floor_pass(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(std::count(bytes.begin(), bytes.end(), '<'));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_HtmlOpenTags(benchmark::State& state) {
  const std::string page = "<html><body>" + repeated("<a");
  for (auto _ : state) benchmark::DoNotOptimize(vesko::import::read_html(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlOpenTags)->Unit(benchmark::kMillisecond);

void BM_Ampersands(benchmark::State& state) {
  const std::string text = repeated("&");
  for (auto _ : state) benchmark::DoNotOptimize(vesko::import::decode_entities(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Ampersands)->Unit(benchmark::kMillisecond);

void BM_HtmlAmpersands(benchmark::State& state) {
  const std::string page = "<html><body><p>" + repeated("&a") + "</p>";
  for (auto _ : state) benchmark::DoNotOptimize(vesko::import::read_html(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlAmpersands)->Unit(benchmark::kMillisecond);

void BM_CueMarkup(benchmark::State& state) {
  // As large as an imported transcript may be.
  const std::string head = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n";
  const std::string file = head + repeated("<v &a<b &", kSize - head.size() - 16) + "\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(vesko::import::parse_transcript_file(file, "talk.vtt"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_CueMarkup)->Unit(benchmark::kMillisecond);

void BM_DocxText(benchmark::State& state) {
  const std::string xml = "<w:document><w:body><w:p><w:t>" + repeated("&a&") + "</w:t></w:p>";
  for (auto _ : state) benchmark::DoNotOptimize(vesko::import::scan_document_xml(xml));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_DocxText)->Unit(benchmark::kMillisecond);

void BM_Floor(benchmark::State& state) {
  floor_pass(state, repeated("<a"));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

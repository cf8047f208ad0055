// Import decoding of long recordings: the speed in seconds of sound per second, and the peak
// resident memory, which must stay flat as recordings grow since sound is handled packet by
// packet. The recordings are made with the ffmpeg tool on first use.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "import/decode.h"

namespace {

namespace fs = std::filesystem;

fs::path folder() {
  static const fs::path dir =
      fs::temp_directory_path() / ("vesko-decode-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

fs::path recording(int minutes, const char* ext, const char* codec) {
  const fs::path p = folder() / (std::to_string(minutes) + "min" + ext);
  if (!fs::exists(p)) {
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=48000:"
        "duration=" +
        std::to_string(minutes * 60) + "' -ac 2 -c:a " + codec + " '" + p.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return p;
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void decode(benchmark::State& state, const char* ext, const char* codec) {
  const int minutes = static_cast<int>(state.range(0));
  const fs::path src = recording(minutes, ext, codec);
  const fs::path out = src.string() + ".out.wav";
  std::uint64_t samples = 0;
  for (auto _ : state) {
    auto got = vesko::import::decode_audio_for_import(
        src, out, vesko::import::kImportSampleCap, [] { return false; }, [](double) {});
    if (!got)
      state.SkipWithError("decoding failed");
    else
      samples = got->samples;
  }
  state.counters["sound_s_per_s"] = benchmark::Counter(
      static_cast<double>(samples) / 16000.0 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_DecodeAac(benchmark::State& state) {
  decode(state, ".m4a", "aac");
}
void BM_DecodeWav(benchmark::State& state) {
  decode(state, ".wav", "pcm_s16le");
}

}  // namespace

BENCHMARK(BM_DecodeWav)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecodeAac)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}

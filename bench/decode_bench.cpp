// Import decoding of an hour-long recording to the program's 16 kHz mono WAV, each format beside
// the ffmpeg command doing the same conversion (`ffmpeg -i x -ac 1 -ar 16000 out.wav`) in the
// same run. Both are timed as whole processes, in turn, so a drift in the machine's speed hits
// both alike: this binary re-runs itself with `--decode SOURCE TARGET` for the program's side.
//
// Counters per format: the program's and the command's wall and CPU seconds (medians), the
// median of the pairwise ratios program / command, the program's speed in seconds of sound per
// wall second, and its peak resident memory, which must stay flat as recordings grow.
// The recordings are made with the ffmpeg tool on first use, in a folder removed at the end;
// VESKO_DECODE_BENCH_DIR names a folder to keep them in between runs instead.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "import/decode.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string self_path;

bool keep_folder() {
  const char* d = std::getenv("VESKO_DECODE_BENCH_DIR");
  return d && *d;
}

fs::path folder() {
  static const fs::path dir = [] {
    const fs::path d = keep_folder() ? fs::path(std::getenv("VESKO_DECODE_BENCH_DIR"))
                                     : fs::temp_directory_path() /
                                           ("vesko-decode-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Stereo at 44.1 kHz, as recordings usually come: pink noise with a low tone under it, so the
// codecs have a full spectrum to code rather than one line. Empty when ffmpeg failed. Written under
// another name and renamed when whole, so a run broken off never leaves half a recording for the
// next to take.
fs::path recording(int minutes, const char* ext, const char* codec) {
  const std::string name = std::to_string(minutes) + "min" + ext;
  const fs::path p = folder() / name;
  if (fs::exists(p)) return p;
  const fs::path part = folder() / ("part-" + name);
  const std::string secs = std::to_string(minutes * 60);
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=color=pink:sample_rate=44100:"
      "amplitude=0.3:duration=" +
      secs + "' -f lavfi -i 'sine=frequency=220:sample_rate=44100:duration=" + secs +
      "' -filter_complex '[0][1]amerge=inputs=2' -ac 2 -c:a " + codec + " '" + part.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::error_code ec;
  fs::rename(part, p, ec);
  return ec ? fs::path() : p;
}

struct Run {
  double wall = 0, cpu = 0, peak_mib = 0;
  bool ok = false;
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// One whole process from start to exit, its output thrown away.
Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = seconds(u.ru_utime) + seconds(u.ru_stime);
  r.peak_mib = static_cast<double>(u.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void paired(benchmark::State& state, const char* ext, const char* codec) {
  const int minutes = static_cast<int>(state.range(0));
  const fs::path src = recording(minutes, ext, codec);
  if (src.empty()) {
    state.SkipWithError("ffmpeg could not make the recording");
    return;
  }
  const std::string ours_out = src.string() + ".vesko.wav";
  const std::string floor_out = src.string() + ".ffmpeg.wav";
  const std::vector<std::string> ours = {self_path, "--decode", src.string(), ours_out};
  const std::vector<std::string> floor = {"ffmpeg", "-nostdin", "-loglevel",  "error",
                                          "-y",     "-i",       src.string(), "-ac",
                                          "1",      "-ar",      "16000",      floor_out};
  // One warm-up each brings the file into the page cache and the libraries into memory.
  if (!run(ours).ok || !run(floor).ok) {
    state.SkipWithError("a warm-up run failed");
    return;
  }
  std::vector<double> wall, cpu, floor_wall, floor_cpu, wall_ratio, cpu_ratio, peak;
  for (auto _ : state) {
    const Run a = run(ours);
    const Run b = run(floor);
    if (!a.ok || !b.ok) {
      state.SkipWithError("a run failed");
      return;
    }
    wall.push_back(a.wall);
    cpu.push_back(a.cpu);
    peak.push_back(a.peak_mib);
    floor_wall.push_back(b.wall);
    floor_cpu.push_back(b.cpu);
    wall_ratio.push_back(a.wall / b.wall);
    cpu_ratio.push_back(a.cpu / b.cpu);
  }
  state.counters["wall_s"] = median(wall);
  state.counters["ffmpeg_wall_s"] = median(floor_wall);
  state.counters["wall_ratio"] = median(wall_ratio);
  state.counters["cpu_s"] = median(cpu);
  state.counters["ffmpeg_cpu_s"] = median(floor_cpu);
  state.counters["cpu_ratio"] = median(cpu_ratio);
  state.counters["x_realtime"] = minutes * 60.0 / median(wall);
  state.counters["peak_rss_mib"] = *std::max_element(peak.begin(), peak.end());
  std::error_code ec;
  fs::remove(ours_out, ec);
  fs::remove(floor_out, ec);
}

void BM_DecodeWav(benchmark::State& state) {
  paired(state, ".wav", "pcm_s16le");
}
void BM_DecodeMp3(benchmark::State& state) {
  paired(state, ".mp3", "libmp3lame -b:a 128k");
}
void BM_DecodeAac(benchmark::State& state) {
  paired(state, ".m4a", "aac -b:a 128k");
}

int decode_one(const char* source, const char* target) {
  auto got = vesko::import::decode_audio_for_import(
      source, target, vesko::import::kImportSampleCap, [] { return false; }, [](double) {});
  if (!got) {
    std::fprintf(stderr, "%s\n", vesko::import::audio_import_error_text(got.error()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Five pairs of an hour each: well under a minute a format, after a few minutes making the
// recordings on first use.
BENCHMARK(BM_DecodeWav)->Arg(60)->Unit(benchmark::kSecond)->Iterations(5);
BENCHMARK(BM_DecodeMp3)->Arg(60)->Unit(benchmark::kSecond)->Iterations(5);
BENCHMARK(BM_DecodeAac)->Arg(60)->Unit(benchmark::kSecond)->Iterations(5);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return decode_one(argv[2], argv[3]);
  self_path = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!keep_folder()) {
    std::error_code ec;
    fs::remove_all(folder(), ec);
  }
  return 0;
}

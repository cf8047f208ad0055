// Recordings as the start-up scan finds them after a crash: any bytes under a recording's
// name. A file that isn't one of this program's is never written; one that is comes out with
// sizes that describe it, reads back that many samples, and needs no second repair.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "notes/scan_wav.h"
#include "notes/wav_file.h"

namespace {

const std::filesystem::path& recording() {
  // tmpfs where there is one: the repair syncs the file each time.
  static const std::filesystem::path path = [] {
    char dir[] = "/dev/shm/vesko-wav-fuzz-XXXXXX";
    char fallback[] = "/tmp/vesko-wav-fuzz-XXXXXX";
    const char* made = ::mkdtemp(dir);
    if (!made) made = ::mkdtemp(fallback);
    if (!made) std::abort();
    static const std::filesystem::path folder(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return folder / "recording.wav";
  }();
  return path;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = recording();
  const std::string before(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;

  auto checked = vesko::notes::repair_wav_header(path);
  const std::string after = slurp(path);
  if (!checked) {
    if (after != before) std::abort();  // refused, yet written
    return 0;
  }
  if (!checked->repaired && after != before) std::abort();
  if (after.size() != vesko::notes::kWavHeaderBytes + checked->samples * 2) std::abort();
  if (after.compare(vesko::notes::kWavHeaderBytes, std::string::npos, before,
                    vesko::notes::kWavHeaderBytes, checked->samples * 2) != 0)
    std::abort();  // the samples themselves changed

  auto again = vesko::notes::repair_wav_header(path);
  if (!again || again->repaired || again->samples != checked->samples) std::abort();

  auto reader = vesko::notes::WavSamples::open(path);
  if (!reader) std::abort();
  std::vector<std::int16_t> samples;
  for (;;) {
    const std::size_t had = samples.size();
    if (!(*reader)->read(4096, samples)) std::abort();
    if (samples.size() == had) break;
  }
  if (samples.size() != checked->samples) std::abort();
  return 0;
}

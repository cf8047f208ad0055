// Any recording a person may pick for import, written to a file as the decoder only reads
// files. The probe and the decoder must refuse it with a sentence or answer within their
// limits; the input's first line is also read as a date tag.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesko::import;
  namespace fs = std::filesystem;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)recorded_ms_from_tag(bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 64)));

  // The extension is a probing hint; let the first byte choose it.
  static constexpr const char* kExt[] = {".wav",  ".mp3", ".m4a", ".ogg",
                                         ".flac", ".mkv", ".aac", ".bin"};
  const char* ext = kExt[size ? data[0] % 8 : 0];
  const fs::path dir = fs::temp_directory_path();
  const fs::path src = dir / ("vesko-fuzz-" + std::to_string(getpid()) + ext);
  const fs::path out = dir / ("vesko-fuzz-" + std::to_string(getpid()) + ".out.wav");
  if (std::FILE* f = std::fopen(src.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }

  if (auto probe = probe_audio_file(src); !probe) {
    if (audio_import_error_text(probe.error()).empty()) std::abort();
  } else if (probe->length_secs && !(*probe->length_secs > 0)) {
    std::abort();
  }

  constexpr std::uint64_t kCap = 16000 * 20;
  auto got = decode_audio_for_import(
      src, out, kCap, [] { return false; }, [](double) {});
  if (!got) {
    if (audio_import_error_text(got.error()).empty()) std::abort();
  } else if (got->samples < 16000 || got->samples > kCap ||
             fs::file_size(out) != 44 + 2 * got->samples) {
    std::abort();
  }
  std::error_code ec;
  fs::remove(src, ec);
  fs::remove(out, ec);
  return 0;
}

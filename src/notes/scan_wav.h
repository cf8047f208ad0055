// Note recordings as a program that stopped mid-meeting leaves them: every sample that reached
// the disk is there, but the header's two size fields may describe fewer (or none), because
// the writer brings them up to date only from time to time. This checks such a file against
// the fixed header this program writes, repairs its sizes, and reads its samples back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesko::notes {

// Why a recording could not be checked.
struct SalvageError {
  enum class Kind { not_ours, io };
  Kind kind = Kind::io;
  std::string text;  // "not a recording Vesko made", or the system's text
  int code = 0;      // errno of an io error

  bool not_found() const { return kind == Kind::io && code == ENOENT; }
};

inline constexpr std::string_view kNotOursText = "not a recording Vesko made";

struct CheckedWav {
  std::uint64_t samples = 0;
  bool repaired = false;
};

// Checks the header's fixed fields byte for byte and, where the sizes don't describe the
// file, rewrites them (cutting an odd trailing byte, or what lies beyond the 32-bit limit).
// A file whose fixed fields differ is never written.
Result<CheckedWav, SalvageError> repair_wav_header(const std::filesystem::path& path);

// Reads the 16-bit samples of a checked recording, from the end of its header on.
class WavSamples {
 public:
  // The error is the system's text.
  static Result<std::unique_ptr<WavSamples>> open(const std::filesystem::path& path);
  ~WavSamples();
  WavSamples(const WavSamples&) = delete;
  WavSamples& operator=(const WavSamples&) = delete;

  // Up to `max` samples appended to `out`; fewer at the end of the file. An error leaves the
  // samples read before it in `out`.
  Status read(std::size_t max, std::vector<std::int16_t>& out);

 private:
  explicit WavSamples(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace vesko::notes

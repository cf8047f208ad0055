// The 16 kHz mono 16-bit WAV files of a note session: the recording written while the meeting
// runs, and each piece encoded in memory for the upload.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesko::notes {

inline constexpr std::uint32_t kSampleRate = 16'000;
inline constexpr std::size_t kWavHeaderBytes = 44;

// The 44-byte header of a file of `samples` samples. The 32-bit size fields saturate; the
// session and import limits keep real recordings far below that.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t samples);

// A complete WAV file of the samples: the 44-byte header, then the samples little-endian.
std::vector<std::uint8_t> encode_piece_wav(std::span<const std::int16_t> samples);

// The session's recording. Samples go through a buffer; the header carries the sizes of the
// last flush, so a file cut short by a crash still reads up to that point.
class SessionWav {
 public:
  // Creates the file, which must not exist yet, and writes a header for no samples. The error
  // is the file system's text.
  static Result<std::unique_ptr<SessionWav>> create(const std::filesystem::path& path);
  ~SessionWav();
  SessionWav(const SessionWav&) = delete;
  SessionWav& operator=(const SessionWav&) = delete;

  Status write(std::span<const std::int16_t> samples);
  // Buffered bytes to disk and the header's sizes brought up to date.
  Status flush();
  // flush() and close; the file is closed even when the flush failed.
  Status finish();
  // Closes without flushing what is buffered (the header stays as of the last flush).
  void close();

  std::uint64_t samples() const { return samples_; }

 private:
  explicit SessionWav(std::FILE* file) : file_(file) {}
  Status drain();

  std::FILE* file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
};

}  // namespace vesko::notes

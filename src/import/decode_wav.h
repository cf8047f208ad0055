// The WAV file an import writes: RIFF WAVE, PCM, one channel, 16,000 Hz, 16-bit signed
// little-endian samples, written in blocks and given its header sizes when finished.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesko::import {

// Why a write failed: the file system's own text, which import shows as a file error.
struct WavWriteError {
  std::string text;
};

class WavWriter {
 public:
  static Result<WavWriter, WavWriteError> create(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) = delete;
  ~WavWriter();

  Result<bool, WavWriteError> write(std::span<const std::int16_t> samples);
  // Writes what is buffered and the final sizes, and closes the file.
  Result<bool, WavWriteError> finish();

  std::uint64_t samples() const { return samples_; }

 private:
  explicit WavWriter(std::FILE* file) : file_(file) {}
  Result<bool, WavWriteError> drain();

  std::FILE* file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t samples_ = 0;
};

}  // namespace vesko::import

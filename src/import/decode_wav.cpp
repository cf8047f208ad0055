/*
 * Writes 16-bit samples to disk as a WAV file through a memory buffer that goes out in large
 * blocks. The header is written twice: with a length of zero at the start, then over the same
 * bytes with the real sample count. Calls run create, write as often as needed, then finish. A
 * writer destroyed without finish closes its stream but drops what is still buffered and keeps the
 * zero-length header.
 */
#include "import/decode_wav.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "notes/wav_file.h"

namespace vesko::import {

namespace {

constexpr std::size_t kBufferBytes = 1 << 18;

// Callers set errno to 0 before the stdio call, so a stale code is not reported; a failure that
// sets none counts as EIO.
WavWriteError last_error() {
  const int code = errno != 0 ? errno : EIO;
  return {os_error_text(code)};
}

}  // namespace

Result<WavWriter, WavWriteError> WavWriter::create(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = open_private_stream(path, false);
  if (!f) return err(last_error());
  // From here the writer owns the stream, so the error return below closes it too.
  WavWriter w(f);
  // The header is written now so a partial file still reads as WAV up to where it stopped.
  const auto h = notes::wav_header(0);
  errno = 0;
  if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) return err(last_error());
  w.buffer_.reserve(kBufferBytes);
  return w;
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(other.file_), buffer_(std::move(other.buffer_)), samples_(other.samples_) {
  other.file_ = nullptr;
}

WavWriter::~WavWriter() {
  if (file_) std::fclose(file_);
}

Result<bool, WavWriteError> WavWriter::drain() {
  if (buffer_.empty()) return true;
  errno = 0;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
    return err(last_error());
  buffer_.clear();
  return true;
}

Result<bool, WavWriteError> WavWriter::write(std::span<const std::int16_t> samples) {
  if (samples.empty()) return true;  // an empty span may point nowhere
  const std::size_t at = buffer_.size();
  buffer_.resize(at + samples.size() * 2);
  unsigned char* out = buffer_.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, samples.data(), samples.size() * 2);
  } else {
    for (const std::int16_t sample : samples) {
      const auto u = static_cast<std::uint16_t>(sample);
      *out++ = static_cast<unsigned char>(u & 0xff);
      *out++ = static_cast<unsigned char>(u >> 8);
    }
  }
  samples_ += samples.size();
  // 262,144 bytes are 131,072 samples; a larger span is still buffered whole and goes out in one
  // write.
  if (buffer_.size() >= kBufferBytes) return drain();
  return true;
}

Result<bool, WavWriteError> WavWriter::finish() {
  if (!file_) return err(WavWriteError{"the file is already closed"});
  auto drained = drain();
  if (!drained) return drained;
  const auto h = notes::wav_header(samples_);
  errno = 0;
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(h.data(), 1, h.size(), file_) != h.size() || std::fflush(file_) != 0)
    return err(last_error());
  // Cleared before closing because fclose ends the stream even when it fails, and the destructor
  // must not close it again.
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) return err(last_error());
  return true;
}

}  // namespace vesko::import

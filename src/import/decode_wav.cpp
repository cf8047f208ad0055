#include "import/decode_wav.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace vesko::import {

namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kBufferBytes = 1 << 16;

WavWriteError last_error() {
  const int code = errno != 0 ? errno : EIO;
  return {std::system_category().message(code)};
}

void put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xff);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xff);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

std::array<unsigned char, kHeaderBytes> header(std::uint64_t samples) {
  // Sizes beyond the 32-bit fields saturate; the import cap keeps real files far below that.
  const std::uint64_t data = samples * 2;
  const auto data32 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(data, std::numeric_limits<std::uint32_t>::max() - 36));
  std::array<unsigned char, kHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, 36 + data32);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, 1);      // PCM
  put16(h.data() + 22, 1);      // channels
  put32(h.data() + 24, 16000);  // samples per second
  put32(h.data() + 28, 32000);  // bytes per second
  put16(h.data() + 32, 2);      // bytes per frame
  put16(h.data() + 34, 16);     // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, data32);
  return h;
}

}  // namespace

Result<WavWriter, WavWriteError> WavWriter::create(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return err(last_error());
  WavWriter w(f);
  // The header is written now so a partial file still reads as WAV up to where it stopped.
  const auto h = header(0);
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

Result<bool, WavWriteError> WavWriter::write(std::int16_t sample) {
  const auto u = static_cast<std::uint16_t>(sample);
  buffer_.push_back(static_cast<unsigned char>(u & 0xff));
  buffer_.push_back(static_cast<unsigned char>(u >> 8));
  ++samples_;
  if (buffer_.size() >= kBufferBytes) return drain();
  return true;
}

Result<bool, WavWriteError> WavWriter::finish() {
  if (!file_) return err(WavWriteError{"the file is already closed"});
  auto drained = drain();
  if (!drained) return drained;
  const auto h = header(samples_);
  errno = 0;
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(h.data(), 1, h.size(), file_) != h.size() || std::fflush(file_) != 0)
    return err(last_error());
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) return err(last_error());
  return true;
}

}  // namespace vesko::import

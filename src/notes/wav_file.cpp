#include "notes/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace vesko::notes {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

// The system's text with its number, so the sentence built from it can name the cause.
std::string last_error() {
  return os_error_text(errno != 0 ? errno : EIO);
}

// Why creating the file failed, as the end of a sentence.
std::string create_error() {
  return os_failure_reason(errno != 0 ? errno : EIO);
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xff);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

void append_samples(std::vector<std::uint8_t>& out, std::span<const std::int16_t> samples) {
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
}

Status sync_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  errno = 0;
  if (!dir || ::fsync(dir.get()) != 0) return err(last_error());
  return {};
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t samples) {
  const auto data = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(samples * 2, std::numeric_limits<std::uint32_t>::max() - 36));
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, 36 + data);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, 1);  // PCM
  put16(h.data() + 22, 1);  // one channel
  put32(h.data() + 24, kSampleRate);
  put32(h.data() + 28, kSampleRate * 2);
  put16(h.data() + 32, 2);
  put16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, data);
  return h;
}

std::vector<std::uint8_t> encode_piece_wav(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(kWavHeaderBytes + 2 * samples.size());
  const auto h = wav_header(samples.size());
  out.insert(out.end(), h.begin(), h.end());
  append_samples(out, samples);
  return out;
}

Result<std::unique_ptr<SessionWav>> SessionWav::create(const std::filesystem::path& path) {
  errno = 0;
  // Exclusive: the name was chosen as free, and nothing else's file is ever overwritten.
  std::FILE* f = open_private_stream(path, true);
  if (!f) return err(create_error());
  std::unique_ptr<SessionWav> wav(new SessionWav(f));
  // The file is this call's own (created exclusively), so a failure below takes it away again.
  auto fail = [&wav, &path](std::string text) -> Result<std::unique_ptr<SessionWav>> {
    wav->close();
    ::unlink(path.c_str());
    return err(std::move(text));
  };
  const auto h = wav_header(0);
  errno = 0;
  // The header and the file's name reach the disk now: a crash in the first seconds then leaves
  // a recording the start-up scan can read (or throw away as too short), never an empty file.
  if (std::fwrite(h.data(), 1, h.size(), f) != h.size() || std::fflush(f) != 0 ||
      ::fsync(::fileno(f)) != 0)
    return fail(create_error());
  if (auto synced = sync_folder_of(path); !synced)
    return fail(os_failure_reason(std::move(synced).error()));
  wav->buffer_.reserve(kBufferBytes);
  return wav;
}

SessionWav::~SessionWav() {
  close();
}

void SessionWav::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

Status SessionWav::write(std::span<const std::int16_t> samples) {
  if (!file_) return err("the recording is closed");
  append_samples(buffer_, samples);
  samples_ += samples.size();
  if (buffer_.size() >= kBufferBytes) return drain();
  return {};
}

Status SessionWav::drain() {
  if (buffer_.empty()) return {};
  errno = 0;
  const std::size_t n = buffer_.size();
  const std::size_t written = std::fwrite(buffer_.data(), 1, n, file_);
  buffer_.clear();
  if (written != n) return err(last_error());
  return {};
}

Status SessionWav::flush() {
  if (!file_) return err("the recording is closed");
  if (auto drained = drain(); !drained) return drained;
  const auto h = wav_header(samples_);
  errno = 0;
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(h.data(), 1, h.size(), file_) != h.size() ||
      std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0)
    return err(last_error());
  return {};
}

Status SessionWav::finish() {
  auto flushed = flush();
  if (file_) {
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (flushed && !closed) return err(last_error());
  }
  return flushed;
}

}  // namespace vesko::notes

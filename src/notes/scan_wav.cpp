/*
 * Checks a recording's fixed header bytes, mends its two size fields from the file's real length,
 * and streams its samples back. repair_wav_header reads the header, compares it with one built by
 * the program's own encoder, and writes only after that comparison holds. WavSamples does no
 * checking of its own: it skips kWavHeaderBytes and takes the rest as 16-bit samples, so the
 * repair has to come first.
 */
#include "notes/scan_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unique_fd.h"
#include "notes/wav_file.h"

namespace vesko::notes {

namespace {

// The largest even data size whose RIFF size (data + 36) still fits 32 bits: an odd limit
// would leave half a sample at the end.
constexpr std::uint64_t kMaxDataBytes = 4'294'967'258;

SalvageError io_error(int code) {
  return SalvageError{SalvageError::Kind::io, std::system_category().message(code), code};
}

void put_u32(std::array<std::uint8_t, kWavHeaderBytes>& h, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

// The header of a recording with `data` sample bytes.
std::array<std::uint8_t, kWavHeaderBytes> expected_header(std::uint32_t data) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  // Encoding an empty piece yields the fixed fields, so they can't drift from what the writer
  // produces. With data = 1000 the RIFF size becomes 1036, stored lowest byte first as 0c 04 00
  // 00.
  const auto wav = encode_piece_wav({});
  std::copy(wav.begin(), wav.begin() + kWavHeaderBytes, h.begin());
  put_u32(h, 4, data + 36);
  put_u32(h, 40, data);
  return h;
}

// The two size fields are left out because an interrupted recording may hold stale values there.
bool fixed_fields_match(const std::array<std::uint8_t, kWavHeaderBytes>& got) {
  const auto want = expected_header(0);
  for (std::size_t i = 0; i < kWavHeaderBytes; ++i) {
    const bool size_field = (i >= 4 && i < 8) || (i >= 40 && i < 44);
    if (!size_field && got[i] != want[i]) return false;
  }
  return true;
}

}  // namespace

Result<CheckedWav, SalvageError> repair_wav_header(const std::filesystem::path& path) {
  // Plain open(2) shares the file with every other reader, writer and deleter. A link is never
  // followed: what it points at may be any file of the user's, and this may truncate.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP)
      return err(SalvageError{SalvageError::Kind::not_ours, std::string(kNotOursText), 0});
    return err(io_error(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(io_error(errno));
  if (!S_ISREG(st.st_mode))
    return err(SalvageError{SalvageError::Kind::not_ours, std::string(kNotOursText), 0});
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length < kWavHeaderBytes)
    return err(SalvageError{SalvageError::Kind::not_ours, std::string(kNotOursText), 0});

  std::array<std::uint8_t, kWavHeaderBytes> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n =
        ::pread(fd.get(), header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error(errno));
    // The length was tested above, so an end of file here means the file shrank meanwhile.
    if (n == 0) return err(io_error(EIO));
    got += static_cast<std::size_t>(n);
  }
  if (!fixed_fields_match(header))
    return err(SalvageError{SalvageError::Kind::not_ours, std::string(kNotOursText), 0});

  const std::uint64_t body = length - kWavHeaderBytes;
  // Clearing the lowest bit drops half a sample: a body of 1001 bytes gives data = 1000, thus 500
  // samples and a final length of 1000 plus the header.
  const std::uint64_t data = std::min(body & ~std::uint64_t{1}, kMaxDataBytes);
  const auto want = expected_header(static_cast<std::uint32_t>(data));
  // The header alone isn't enough: it may already say 1000 while 1001 bytes follow, and that byte
  // must still go.
  if (header == want && body == data) return CheckedWav{data / 2, false};

  std::size_t put = 0;
  while (put < want.size()) {
    const ssize_t n =
        ::pwrite(fd.get(), want.data() + put, want.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(io_error(n < 0 ? errno : EIO));
    put += static_cast<std::size_t>(n);
  }
  // The cut follows the complete header. If the run stops between the two, the next check finds
  // body != data and does the work again.
  if (body != data && ::ftruncate(fd.get(), static_cast<off_t>(data + kWavHeaderBytes)) != 0)
    return err(io_error(errno));
  if (::fsync(fd.get()) != 0) return err(io_error(errno));
  return CheckedWav{data / 2, true};
}

Result<std::unique_ptr<WavSamples>> WavSamples::open(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return err(std::system_category().message(errno));
  // The reader owns the file before the seek, so a failed seek closes it too.
  std::unique_ptr<WavSamples> reader(new WavSamples(f));
  if (std::fseek(f, static_cast<long>(kWavHeaderBytes), SEEK_SET) != 0)
    return err(std::system_category().message(errno));
  return reader;
}

WavSamples::~WavSamples() {
  if (file_) std::fclose(file_);
}

Status WavSamples::read(std::size_t max, std::vector<std::int16_t>& out) {
  std::vector<std::uint8_t> bytes(max * 2);
  const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file_);
  // A lone last byte is dropped. Pairs are low byte first: 34 12 gives 0x1234, and ff ff gives -1.
  const std::size_t whole = n / 2;
  out.reserve(out.size() + whole);
  for (std::size_t i = 0; i < whole; ++i)
    out.push_back(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  if (n < bytes.size() && std::ferror(file_)) return err(std::system_category().message(errno));
  return {};
}

}  // namespace vesko::notes

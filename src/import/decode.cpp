/*
 * Opens recordings through FFmpeg and either probes them for length and recording date or decodes
 * their default audio track into a mono 16 kHz WAV file. Both ways begin with open_audio_file,
 * which limits the library to listed containers and codecs, and audio_track, which vets the chosen
 * stream. When decoding, packets go to the codec, its frames to Decoding::take, and the mixed and
 * resampled samples through put_all to the WAV writer; the decoder must be drained before the
 * converter is flushed. Failures travel back as AudioImportError values, which
 * audio_import_error_text puts into words.
 */
#include "import/decode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "audio/resample.h"
#include "base/atomic_file.h"
#include "base/local_time.h"
#include "import/decode_wav.h"
#include "import/failures.h"

namespace vesko::import {

namespace {

using Kind = AudioImportError::Kind;

AudioImportError fail(Kind kind, std::string detail = {}) {
  return AudioImportError{kind, std::move(detail)};
}

std::string av_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  if (av_strerror(code, buf.data(), buf.size()) < 0) return fmt::format("error {}", code);
  return buf.data();
}

// The containers and codecs an import reads; everything else the library could open is
// refused before any of its code sees the file's bytes.
constexpr const char* kFormats = "mov,matroska,ogg,wav,mp3,aac,flac,caf,aiff,asf";
// FFmpeg matches its codec whitelist against decoder names, of which one codec may have several
// (mp3 and mp3float), while audio_track compares codec ids. A codec therefore has to appear in
// both this list and kCodecs: missing here, its decoder won't open; missing there, its track is
// refused as unsupported.
constexpr const char* kCodecNames =
    "mp3,mp3float,aac,aac_fixed,alac,flac,vorbis,libvorbis,opus,libopus,pcm_u8,pcm_s8,"
    "pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f32be,"
    "pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw,wmav1,wmav2,wmapro,wmalossless";
constexpr std::array kCodecs = {
    AV_CODEC_ID_MP3,       AV_CODEC_ID_AAC,       AV_CODEC_ID_ALAC,      AV_CODEC_ID_FLAC,
    AV_CODEC_ID_VORBIS,    AV_CODEC_ID_OPUS,      AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,
    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE,
    AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_WMAV1,     AV_CODEC_ID_WMAV2,     AV_CODEC_ID_WMAPRO,    AV_CODEC_ID_WMALOSSLESS,
};

constexpr int kSourceBuffer = 65536;

constexpr std::string_view kDamagedText = "the file is damaged or incomplete";

// Containers may name further files or addresses (references, playlists); none is opened.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

// Owns the descriptor, the I/O context and the demuxer of one open file. The I/O context holds
// this object's address for its callbacks, so the object must stay where it is until the context
// is freed.
class AudioFile {
 public:
  // The order matters: the demuxer may still use the I/O context, which in turn reads through the
  // descriptor. Closing a demuxer with custom I/O leaves the I/O context alone, and freeing that
  // context leaves its buffer, so both are released here. The buffer is taken from io->buffer
  // because the library may have replaced the one it was given. Members are tested because opening
  // can fail halfway.
  ~AudioFile() {
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }

  // Straight from the descriptor into the library's buffer: a stdio stream would copy every
  // byte once more.
  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<AudioFile*>(opaque);
    for (;;) {
      const ssize_t n = ::read(self->fd, buf, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      // FFmpeg expects the end of the file as an error code, not as a count of 0.
      if (n == 0) return AVERROR_EOF;
      if (errno == EINTR) continue;
      // Kept beside the returned code so that open_audio_file can blame the reading rather than
      // the file's contents; it must not be 0, which stands for no failure.
      self->read_errno = errno != 0 ? errno : EIO;
      return AVERROR(self->read_errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<AudioFile*>(opaque);
    // A request for the file's size, not a move: the position stays as it is. AVSEEK_FORCE below
    // is a hint that lseek doesn't know and has to be masked out of whence.
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      if (fstat(self->fd, &st) != 0) return AVERROR(errno);
      return st.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    const off_t at = ::lseek(self->fd, static_cast<off_t>(offset), whence);
    if (at < 0) return AVERROR(errno);
    return at;
  }

  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  int read_errno = 0;
  // Index into format->streams, or -1 when no audio stream was found.
  int track = -1;
};

void AudioFileDeleter::operator()(AudioFile* file) const {
  delete file;
}

std::string audio_import_error_text(const AudioImportError& e, std::string_view name) {
  switch (e.kind) {
    case Kind::Unsupported:
      return fmt::format("Vesko can't read this kind of audio file ({}).", e.detail);
    case Kind::NoSound:
      return "There's no sound in this file.";
    case Kind::TooShort:
      return "Less than a second of sound; there's nothing to transcribe.";
    case Kind::FileError:
      return read_failure_text(name, e.detail);
    case Kind::SaveError:
      return save_failure_text(name, e.detail);
    case Kind::DecodeError:
      return fmt::format("Couldn't decode the audio: {}", e.detail);
    case Kind::Stopped:
      return "Cancelled.";
  }
  return "Couldn't decode the audio.";
}

Result<AudioFilePtr, AudioImportError> open_audio_file(const std::filesystem::path& path) {
  // Every failure comes back as a result; the library's own messages would only clutter the
  // program's standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // From here on f owns what has been opened, so an early return closes it again. The buffer and
  // the format context are exceptions until f->io and f->format hold them.
  AudioFilePtr f(new AudioFile);
  errno = 0;
  f->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f->fd < 0) return err(fail(Kind::FileError, os_error_text(errno)));
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return err(fail(Kind::FileError, os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return err(fail(Kind::FileError, os_error_text(EISDIR)));

  auto* buffer = static_cast<unsigned char*>(av_malloc(kSourceBuffer));
  if (!buffer) return err(fail(Kind::DecodeError, av_text(AVERROR(ENOMEM))));
  f->io = avio_alloc_context(buffer, kSourceBuffer, 0, f.get(), &AudioFile::read, nullptr,
                             S_ISREG(st.st_mode) ? &AudioFile::seek : nullptr);
  if (!f->io) {
    av_free(buffer);
    return err(fail(Kind::DecodeError, av_text(AVERROR(ENOMEM))));
  }

  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return err(fail(Kind::DecodeError, av_text(AVERROR(ENOMEM))));
  ctx->pb = f->io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->io_open = &refuse_nested_open;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kFormats, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "codec_whitelist", kCodecNames, 0);
  // WAV files come in packets of 4 KiB unless told otherwise: an hour of sound would take
  // 150,000 trips through demuxer and decoder.
  av_dict_set(&options, "max_size", "65536", 0);

  // The extension is only a hint for probing: the name handed over is never opened.
  std::string hint = "input";
  const std::string ext = path.extension().string();
  if (ext.size() > 1 && std::all_of(ext.begin(), ext.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    hint += ext;
    std::transform(hint.begin(), hint.end(), hint.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  }
  // The container is told apart first, as opening would, so that a file of a kind the import
  // reads whose headers then fail is named damaged rather than of an unknown kind.
  const AVInputFormat* kind = nullptr;
  const int probed = av_probe_input_buffer2(f->io, &kind, hint.c_str(), nullptr, 0, 0);
  const int opened = probed < 0 ? probed : avformat_open_input(&ctx, hint.c_str(), kind, &options);
  // avformat_open_input frees the context itself when it fails, but after a failed probe it hasn't
  // been called.
  if (probed < 0) avformat_free_context(ctx);
  av_dict_free(&options);
  if (opened < 0) {
    // A failed read takes precedence over what the library made of the missing bytes. Next, a
    // recognised container with invalid or ended data counts as damaged: an MP4 cut off before its
    // headers are complete still matches "mov" in kFormats, so it lands there. What remains is
    // unsupported.
    if (f->read_errno != 0) return err(fail(Kind::FileError, os_error_text(f->read_errno)));
    if (kind && av_match_list(kind->name, kFormats, ',') > 0 &&
        (opened == AVERROR_INVALIDDATA || opened == AVERROR_EOF))
      return err(fail(Kind::DecodeError, std::string(kDamagedText)));
    return err(fail(Kind::Unsupported, av_text(opened)));
  }
  f->format = ctx;
  // Fills in what headers leave out (raw streams' rates and lengths). Failing that, what the
  // headers gave stands.
  (void)avformat_find_stream_info(ctx, nullptr);
  if (f->read_errno != 0) return err(fail(Kind::FileError, os_error_text(f->read_errno)));
  const int best = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  f->track = best >= 0 ? best : -1;
  return f;
}

namespace {

// The checks of the default audio track shared by the probe and the decoder.
Result<AVStream*, AudioImportError> audio_track(const AudioFile& f) {
  if (f.track < 0) return err(fail(Kind::NoSound));
  AVStream* s = f.format->streams[f.track];
  const AVCodecParameters* p = s->codecpar;
  if (p->codec_type != AVMEDIA_TYPE_AUDIO || p->codec_id == AV_CODEC_ID_NONE ||
      p->ch_layout.nb_channels <= 0)
    return err(fail(Kind::Unsupported, "no audio parameters"));
  // A rate of 0 passes because headers may leave it out; Decoding::take checks the rate of each
  // decoded frame.
  if (p->sample_rate != 0 && (p->sample_rate < static_cast<int>(kMinImportRate) ||
                              p->sample_rate > static_cast<int>(kMaxImportRate)))
    return err(fail(Kind::Unsupported, fmt::format("a sample rate of {} Hz", p->sample_rate)));
  if (std::find(kCodecs.begin(), kCodecs.end(), p->codec_id) == kCodecs.end()) {
    const char* name = avcodec_get_name(p->codec_id);
    return err(fail(Kind::Unsupported, fmt::format("{} audio", name ? name : "unknown")));
  }
  return s;
}

// The track's duration counts ticks of its time base: 172,800,000 ticks of 1/48,000 s are 3,600 s.
// Going through nanoseconds multiplies by a thousand million, which for that time base would
// overflow 64 bits after about 53 hours, hence the 128-bit product. nullopt means that the length
// is unknown, which is no error.
std::optional<double> track_length(const AudioFile& f, const AVStream* s) {
  const AVRational tb = s->time_base;
  if (tb.num != 0 && tb.den != 0 && s->duration != AV_NOPTS_VALUE && s->duration > 0) {
    const __int128 ns = static_cast<__int128>(s->duration) * tb.num * 1'000'000'000 / tb.den;
    const double secs = static_cast<double>(ns) / 1e9;
    if (secs > 0) return secs;
  }
  // Raw streams carry no track duration; the container's estimate stands in.
  if (f.format->duration != AV_NOPTS_VALUE && f.format->duration > 0)
    return static_cast<double>(f.format->duration) / AV_TIME_BASE;
  return std::nullopt;
}

// Compares whole keys without regard to ASCII case, so "DATE" matches and "date_added" doesn't.
// Just the tag's key is lowered; entries of kKeys must be written in lower case.
bool is_date_key(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kKeys = {"date", "originaldate", "original_date",
                                                            "creation_time"};
  return std::any_of(kKeys.begin(), kKeys.end(), [&](std::string_view k) {
    return key.size() == k.size() &&
           std::equal(key.begin(), key.end(), k.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
  });
}

bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads exactly `digits` digits (or 1 to 2 when `digits` is 0) at `pos`.
bool number(std::string_view s, std::size_t& pos, int digits, int& out) {
  const std::size_t start = pos;
  const std::size_t most = digits ? static_cast<std::size_t>(digits) : 2;
  out = 0;
  while (pos < s.size() && pos - start < most && s[pos] >= '0' && s[pos] <= '9')
    out = out * 10 + (s[pos++] - '0');
  const std::size_t n = pos - start;
  return digits ? n == static_cast<std::size_t>(digits) : n >= 1;
}
// Leaves pos alone on a mismatch, which lets utc_offset_minutes treat the colon as optional by
// ignoring the result.
bool literal(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// The hour starts at 12, so a tag with a date alone stands for noon of that day.
struct WallClock {
  int y = 0, mo = 0, d = 0, h = 12, mi = 0, s = 0;
};

// The month is checked before it is used as an index. February has 29 days in the table and is cut
// to 28 outside leap years: 2000 is one, 1900 isn't. A leap second, 60, is refused.
bool valid(const WallClock& w) {
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (w.mo < 1 || w.mo > 12 || w.d < 1) return false;
  const bool leap = (w.y % 4 == 0 && w.y % 100 != 0) || w.y % 400 == 0;
  if (w.d > kDays[static_cast<std::size_t>(w.mo - 1)] || (w.mo == 2 && !leap && w.d > 28))
    return false;
  return w.h >= 0 && w.h <= 23 && w.mi >= 0 && w.mi <= 59 && w.s >= 0 && w.s <= 59;
}

// "%Y-%m-%d", then " %H:%M" and ":%S" as asked; the whole text must be taken.
std::optional<WallClock> parse_wall(std::string_view t, bool minutes, bool seconds) {
  WallClock w;
  std::size_t p = 0;
  if (!number(t, p, 4, w.y) || !literal(t, p, '-') || !number(t, p, 0, w.mo) ||
      !literal(t, p, '-') || !number(t, p, 0, w.d))
    return std::nullopt;
  if (minutes) {
    if (!literal(t, p, ' ') || !number(t, p, 0, w.h) || !literal(t, p, ':') ||
        !number(t, p, 0, w.mi))
      return std::nullopt;
    w.s = 0;
    if (seconds && (!literal(t, p, ':') || !number(t, p, 0, w.s))) return std::nullopt;
  }
  if (p != t.size() || !valid(w)) return std::nullopt;
  return w;
}

bool starts_char(std::string_view t, std::size_t i) {
  return i == t.size() || (static_cast<unsigned char>(t[i]) & 0xc0) != 0x80;
}

// Byte offset after `count` UTF-8 characters.
std::size_t char_prefix(std::string_view t, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < t.size() && n < count; ++n) {
    ++i;
    while (i < t.size() && !starts_char(t, i)) ++i;
  }
  return i;
}

// A trailing "Z" or numeric offset after the seconds (with an optional fraction) makes the
// text a moment rather than a wall-clock time: MP4 headers give their creation time in UTC.
std::optional<int> utc_offset_minutes(std::string_view rest) {
  // ".000000Z" gives 0, "+02:00" gives 120 and "-0530" gives -330. nullopt, as for empty text or
  // "+02", means that no zone could be read and the time is taken as local.
  std::size_t p = 0;
  if (p < rest.size() && rest[p] == '.') {
    ++p;
    const std::size_t start = p;
    while (p < rest.size() && rest[p] >= '0' && rest[p] <= '9') ++p;
    if (p == start) return std::nullopt;
  }
  const std::string_view zone = rest.substr(p);
  if (zone == "Z" || zone == "z") return 0;
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
  std::size_t q = 1;
  int hh = 0, mm = 0;
  if (!number(zone, q, 2, hh)) return std::nullopt;
  literal(zone, q, ':');
  if (!number(zone, q, 2, mm) || q != zone.size() || hh > 23 || mm > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (hh * 60 + mm);
}

// Days from 1970-01-01 in the Gregorian calendar. January and February count as the end of the
// previous year, which puts the leap day last and gives the other months fixed offsets; 400-year
// eras of 146,097 days do the rest. For 2000-03-01 the era is 5 and the day in it 0, so the result
// is 730,485 - 719,468 = 11,017.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> recorded_ms_from_tag(std::string_view value) {
  std::size_t b = 0, e = value.size();
  while (b < e && is_space(static_cast<unsigned char>(value[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(value[e - 1]))) --e;
  const std::string_view trimmed = value.substr(b, e - b);
  // Nineteen characters are the length of "2024-03-05 14:30:00", and what follows is kept for the
  // zone. "2024-03-05T14:30:00.000000Z" splits into that text and ".000000Z", and the result is
  // 1,709,649,000,000 ms.
  const std::size_t cut = char_prefix(trimmed, 19);
  std::string t(trimmed.substr(0, cut));
  std::replace(t.begin(), t.end(), '/', '-');
  std::replace(t.begin(), t.end(), 'T', ' ');

  std::optional<WallClock> w = parse_wall(t, true, true);
  if (w) {
    if (auto offset = utc_offset_minutes(trimmed.substr(cut))) {
      if (w->y < 1990) return std::nullopt;
      // The offset is subtracted to reach UTC: 14:30 at +02:00 is 12:30.
      const std::int64_t secs = days_from_civil(w->y, w->mo, w->d) * 86400 + w->h * 3600 +
                                w->mi * 60 + w->s - std::int64_t{*offset} * 60;
      return secs * 1000;
    }
  }
  // Falls back to the minutes and then to the date alone, ignoring the rest: "2024-03-05 14:30
  // Berlin" is read from its first 16 bytes. The cut is tried just where a character begins, so
  // none is split.
  if (!w && t.size() >= 16 && starts_char(t, 16))
    w = parse_wall(std::string_view(t).substr(0, 16), true, false);
  if (!w && t.size() >= 10 && starts_char(t, 10))
    w = parse_wall(std::string_view(t).substr(0, 10), false, false);
  // A year before 1990 counts as no date, so a clock that restarted at 1970 dates nothing.
  if (!w || w->y < 1990) return std::nullopt;
  return local_moment_ms({w->y, w->mo, w->d, w->h, w->mi, w->s});
}

// Gives up once more than 200 packets or frames failed and four times their number exceeds written
// / 400 + 200. After 100 s of sound (1,600,000 samples) that limit is 4,200, so 1,050 failures
// pass and 1,051 don't. In the first seconds the fixed 200 decides.
bool too_damaged(std::uint64_t failed, std::uint64_t written) {
  const std::uint64_t threshold = written / 400 + 200;
  return failed > 200 && 4 * failed > threshold;
}

namespace {

// Scaled by 32,767 in double, which holds the product of a float and it exactly; halves round
// away from zero (adding a half and truncating is exact here: what could be off is a value far
// below a half, which stays below one either way). NaN is silence. Inline in the write loop,
// where the compiler runs it over several samples at once.
inline std::int16_t to_pcm(float x) {
  double r = static_cast<double>(x) * 32767.0;
  r = r > 32767.0 ? 32767.0 : r;
  r = r < -32767.0 ? -32767.0 : r;
  // NaN fails both comparisons above and arrives here unchanged; converting it to int would be
  // undefined.
  r = r == r ? r : 0.0;
  return static_cast<std::int16_t>(static_cast<int>(r + std::copysign(0.5, r)));
}

}  // namespace

std::int16_t wav_sample(float x) {
  return to_pcm(x);
}

Result<AudioProbe, AudioImportError> probe_audio_file(const std::filesystem::path& path) {
  auto opened = open_audio_file(path);
  if (!opened) return err(std::move(opened).error());
  const AudioFile& f = **opened;
  auto track = audio_track(f);
  if (!track) return err(std::move(track).error());
  AudioProbe probe;
  probe.length_secs = track_length(f, *track);
  // The container's tags are looked through before the track's, and the first date that can be
  // read wins; an unreadable one doesn't end the search.
  for (const AVDictionary* tags : {static_cast<const AVDictionary*>(f.format->metadata),
                                   static_cast<const AVDictionary*>((*track)->metadata)}) {
    const AVDictionaryEntry* tag = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last one back
    // asks for the next.
    while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
      if (!is_date_key(tag->key) || !tag->value) continue;
      if (auto ms = recorded_ms_from_tag(tag->value)) {
        probe.recorded_ms = ms;
        return probe;
      }
    }
  }
  return probe;
}

namespace {

// Writes nb_samples values to out, which must have that much room: the channels' converted samples
// are added up, then divided by their number, so 0.5 and -0.1 give 0.2. Planar frames keep each
// channel in its own plane, interleaved ones keep them all in the first. extended_data is used
// because data has room for just eight planes.
template <typename T, typename Convert>
void mix_down(const AVFrame& frame, std::size_t channels, bool planar, float* out,
              Convert convert) {
  const auto n = static_cast<std::size_t>(frame.nb_samples);
  if (planar) {
    const T* first = reinterpret_cast<const T*>(frame.extended_data[0]);
    for (std::size_t i = 0; i < n; ++i) out[i] = convert(first[i]);
    for (std::size_t c = 1; c < channels; ++c) {
      const T* p = reinterpret_cast<const T*>(frame.extended_data[c]);
      for (std::size_t i = 0; i < n; ++i) out[i] += convert(p[i]);
    }
  } else if (channels == 2) {
    const T* p = reinterpret_cast<const T*>(frame.extended_data[0]);
    for (std::size_t i = 0; i < n; ++i) out[i] = convert(p[2 * i]) + convert(p[2 * i + 1]);
  } else {
    const T* p = reinterpret_cast<const T*>(frame.extended_data[0]);
    for (std::size_t i = 0; i < n; ++i, p += channels) {
      float sum = convert(p[0]);
      for (std::size_t c = 1; c < channels; ++c) sum += convert(p[c]);
      out[i] = sum;
    }
  }
  if (channels > 1) {
    const auto d = static_cast<float>(channels);
    for (std::size_t i = 0; i < n; ++i) out[i] /= d;
  }
}

// The mean of a decoded buffer's channels as floats in -1 ... 1, one sample format at a time so
// that each loop is a plain run over memory; a format no decoder here gives is silence.
void mix_to_mono(const AVFrame& frame, std::size_t channels, float* out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return mix_down<std::uint8_t>(frame, channels, planar, out, [](std::uint8_t v) {
        // Unsigned samples have their silence at 128: 0 becomes -1, 128 becomes 0 and 255 about
        // 0.992.
        return (static_cast<float>(v) - 128.0f) / 128.0f;
      });
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return mix_down<std::int16_t>(frame, channels, planar, out, [](std::int16_t v) {
        return static_cast<float>(v) / 32768.0f;
      });
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      // Through double, so a 32-bit sample is rounded to float once.
      return mix_down<std::int32_t>(frame, channels, planar, out, [](std::int32_t v) {
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
      });
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      return mix_down<std::int64_t>(frame, channels, planar, out, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
      });
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      // Float samples aren't limited here and may lie beyond -1 ... 1; to_pcm clamps them.
      return mix_down<float>(frame, channels, planar, out, [](float v) { return v; });
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      return mix_down<double>(frame, channels, planar, out,
                              [](double v) { return static_cast<float>(v); });
    default:
      std::fill_n(out, frame.nb_samples, 0.0f);
  }
}

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Takes decoded frames in order and appends them to the WAV file as 16 kHz mono, up to cap
// samples. Call take for each frame and flush once after the last one, unless take returned false.
// The writer and the progress function are held by reference and must outlive the object.
class Decoding {
 public:
  Decoding(WavWriter& wav, std::uint64_t cap, const std::function<void(double)>& progress)
      : wav_(wav), cap_(cap), progress_(progress) {}

  // False once the cap cut the stream short.
  Result<bool, AudioImportError> take(const AVFrame& frame) {
    const int n = std::max(1, frame.ch_layout.nb_channels);
    const int rate = frame.sample_rate;
    if (rate < static_cast<int>(kMinImportRate) || rate > static_cast<int>(kMaxImportRate))
      return err(fail(Kind::Unsupported, fmt::format("a sample rate of {} Hz", rate)));
    if (frame.nb_samples <= 0) return true;
    mono_.resize(static_cast<std::size_t>(frame.nb_samples));
    mix_to_mono(frame, static_cast<std::size_t>(n), mono_.data());
    // The rate can change within a stream. The old converter is then emptied into the file before
    // the new one starts, and fed_ and given_ restart because they belong to one converter.
    if (!converter_ || converter_->source_rate() != static_cast<std::uint32_t>(rate)) {
      if (converter_) {
        auto flushed = flush();
        if (!flushed) return flushed;
      }
      auto made = audio::new_resampler(static_cast<std::uint32_t>(rate));
      if (!made) return err(fail(Kind::DecodeError, made.error()));
      converter_.emplace(std::move(made).value());
      fed_ = given_ = 0;
    }
    fed_ += mono_.size();
    if (converter_->pass_through()) {
      given_ += mono_.size();
      auto put = put_all(mono_);
      if (!put || !*put) return put;
    } else {
      auto out = audio::resample_feed(*converter_, mono_);
      if (!out) return err(fail(Kind::DecodeError, out.error()));
      given_ += out->size();
      auto put = put_all(*out);
      if (!put || !*put) return put;
    }
    // 80,000 samples are five seconds of output, so progress is reported about that often rather
    // than for each frame.
    if (written_ - reported_ >= 80'000) {
      progress_(static_cast<double>(written_) / 16000.0);
      reported_ = written_;
    }
    return true;
  }

  // Pushes out what the converter still holds, trimmed to the length its input calls for: the
  // drained flush gives everything up to the end of the silence it padded with.
  Result<bool, AudioImportError> flush() {
    if (!converter_) return true;
    auto out = audio::resample_flush(*converter_);
    if (!out) return err(fail(Kind::DecodeError, out.error()));
    // At 44,100 Hz, 100,000 samples fed in call for 36,281 at 16,000 Hz. If 36,000 have come out
    // so far, 281 of the flushed ones are kept and the padding after them is dropped. With a
    // pass-through converter both counts are equal and nothing is added.
    const std::uint64_t expected = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(fed_) * audio::kTargetRate / converter_->source_rate());
    const std::uint64_t room = expected > given_ ? expected - given_ : 0;
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, out->size()));
    auto put = put_all(std::span<const float>(out->data(), keep));
    converter_.reset();
    return put;
  }

  std::uint64_t written() const { return written_; }
  bool at_cap() const { return written_ >= cap_; }

 private:
  // False when the cap left some of `samples` out.
  Result<bool, AudioImportError> put_all(std::span<const float> samples) {
    // With room for 10 samples and 15 given, 10 are written and the result is false. Filling the
    // cap exactly gives true; whether sound is left over is then settled when the next packet
    // arrives.
    const std::uint64_t room = cap_ > written_ ? cap_ - written_ : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, samples.size()));
    pcm_.resize(n);
    for (std::size_t i = 0; i < n; ++i) pcm_[i] = to_pcm(samples[i]);
    auto w = wav_.write(pcm_);
    if (!w) return err(fail(Kind::SaveError, w.error().text));
    written_ += n;
    return n == samples.size();
  }

  WavWriter& wav_;
  std::uint64_t cap_;
  const std::function<void(double)>& progress_;
  std::optional<audio::StreamResampler> converter_;
  // fed_ counts input samples at the source rate, given_ output samples at 16 kHz, both for the
  // present converter; written_ and reported_ run over the whole file.
  std::uint64_t fed_ = 0, given_ = 0;
  std::uint64_t written_ = 0, reported_ = 0;
  std::vector<float> mono_;
  std::vector<std::int16_t> pcm_;
};

// Tells bad data, which is counted and skipped, from codes that say something else. Running out of
// memory must end the decoding, and EAGAIN from a send would mean the decoder hadn't been drained.
bool is_damage(int code) {
  return code != AVERROR(ENOMEM) && code != AVERROR(EAGAIN) && code != AVERROR_EOF;
}

}  // namespace

Result<DecodedAudio, AudioImportError> decode_audio_for_import(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t cap,
    const std::function<bool()>& should_stop, const std::function<void(double)>& progress) {
  auto opened = open_audio_file(source);
  if (!opened) return err(std::move(opened).error());
  AudioFile& f = **opened;
  auto track = audio_track(f);
  if (!track) return err(std::move(track).error());
  const int id = (*track)->index;

  const AVCodec* codec = avcodec_find_decoder((*track)->codecpar->codec_id);
  if (!codec) return err(fail(Kind::Unsupported, av_text(AVERROR_DECODER_NOT_FOUND)));
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec) return err(fail(Kind::DecodeError, av_text(AVERROR(ENOMEM))));
  int r = avcodec_parameters_to_context(dec.get(), (*track)->codecpar);
  if (r < 0) return err(fail(Kind::Unsupported, av_text(r)));
  dec->pkt_timebase = (*track)->time_base;
  dec->thread_count = 1;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "codec_whitelist", kCodecNames, 0);
  r = avcodec_open2(dec.get(), codec, &options);
  av_dict_free(&options);
  if (r < 0) return err(fail(Kind::Unsupported, av_text(r)));

  // Created after the decoder has opened, so a source refused up to here leaves the target path
  // alone.
  auto wav = WavWriter::create(target);
  if (!wav) return err(fail(Kind::SaveError, wav.error().text));

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return err(fail(Kind::DecodeError, av_text(AVERROR(ENOMEM))));

  Decoding out(*wav, cap, progress);
  std::uint64_t failed = 0;
  bool cut = false;

  // Takes every buffer the decoder has ready; false when the cap cut the stream.
  auto drain = [&]() -> Result<bool, AudioImportError> {
    for (;;) {
      const int got = avcodec_receive_frame(dec.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) {
        if (!is_damage(got)) return err(fail(Kind::DecodeError, av_text(got)));
        ++failed;
        if (too_damaged(failed, out.written()))
          return err(fail(Kind::DecodeError, "too much of the file is damaged"));
        continue;
      }
      auto taken = out.take(*frame);
      av_frame_unref(frame.get());
      if (!taken || !*taken) return taken;
    }
  };

  for (;;) {
    // Asked once per packet, those of other tracks included, so a stop takes effect even while no
    // sound is being decoded.
    if (should_stop()) return err(fail(Kind::Stopped));
    const int read = av_read_frame(f.format, packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return err(fail(Kind::DecodeError, av_text(read)));
    if (packet->stream_index != id) {
      av_packet_unref(packet.get());
      continue;
    }
    // Tested just for packets of the chosen track: a file whose sound ends exactly at the cap has
    // no such packet left and isn't reported as cut.
    if (out.at_cap()) {
      av_packet_unref(packet.get());
      cut = true;
      break;
    }
    const int sent = avcodec_send_packet(dec.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) {
      if (!is_damage(sent)) return err(fail(Kind::DecodeError, av_text(sent)));
      ++failed;
      if (too_damaged(failed, out.written()))
        return err(fail(Kind::DecodeError, "too much of the file is damaged"));
      continue;
    }
    auto drained = drain();
    if (!drained) return err(std::move(drained).error());
    if (!*drained) {
      cut = true;
      break;
    }
  }

  if (!cut) {
    // What the decoder holds back (its delay) comes out when it is told the stream ended.
    if (avcodec_send_packet(dec.get(), nullptr) >= 0) {
      auto drained = drain();
      if (!drained) return err(std::move(drained).error());
    }
    auto flushed = out.flush();
    if (!flushed) return err(std::move(flushed).error());
  }

  auto finished = wav->finish();
  if (!finished) return err(fail(Kind::SaveError, finished.error().text));
  progress(static_cast<double>(out.written()) / 16000.0);
  // Judged by what was written, since a header's length may have been missing or wrong; 16,000
  // samples are one second.
  if (out.written() == 0) return err(fail(Kind::NoSound));
  if (out.written() < 16000) return err(fail(Kind::TooShort));
  return DecodedAudio{out.written(), cut};
}

}  // namespace vesko::import

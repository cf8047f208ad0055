// Recordings and videos picked for import become the program's one audio form: a WAV file of
// 16,000 Hz, one channel, 16-bit signed samples. The container readers and decoders behind it
// are held to the formats and codecs the program names, and read only the local file itself.
//
// Every operation here is synchronous and blocks; callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesko::import {

struct AudioProbe {
  std::optional<double> length_secs;
  std::optional<std::int64_t> recorded_ms;
};

struct DecodedAudio {
  std::uint64_t samples = 0;
  bool cut = false;
};

struct AudioImportError {
  // FileError: the file to import can't be read; SaveError: its copy can't be written.
  enum class Kind { Unsupported, NoSound, TooShort, FileError, SaveError, DecodeError, Stopped };
  Kind kind;
  // The detail of Unsupported and DecodeError, the file system's own text of FileError and
  // SaveError (with its "(os error N)").
  std::string detail;
};

inline constexpr std::uint32_t kMinImportRate = 4000;
inline constexpr std::uint32_t kMaxImportRate = 384000;
// 14,400 s at 16 kHz: the cap importing passes.
inline constexpr std::uint64_t kImportSampleCap = 230'400'000;

// The sentence shown to the user about the file `name` (none: "the file").
std::string audio_import_error_text(const AudioImportError& error, std::string_view name = {});

// An opened container with its default audio track chosen. Owned by one thread at a time.
class AudioFile;
struct AudioFileDeleter {
  void operator()(AudioFile* file) const;
};
using AudioFilePtr = std::unique_ptr<AudioFile, AudioFileDeleter>;

Result<AudioFilePtr, AudioImportError> open_audio_file(const std::filesystem::path& path);

// Length and recording date from the container's headers and tags.
Result<AudioProbe, AudioImportError> probe_audio_file(const std::filesystem::path& path);

// `should_stop` is asked before every packet; `progress` gets the seconds written so far, every
// 80,000 samples and once at the end. Both are called on the calling thread. On an error the
// target may remain, empty or partial; the caller removes it.
Result<DecodedAudio, AudioImportError> decode_audio_for_import(
    const std::filesystem::path& source, const std::filesystem::path& target, std::uint64_t cap,
    const std::function<bool()>& should_stop, const std::function<void(double)>& progress);

// The recording moment a date tag's value names, read in the local time zone; none for a text
// that is no date, a date before 1990, or a wall-clock time that the clocks skip.
std::optional<std::int64_t> recorded_ms_from_tag(std::string_view value);

// Whether decoding gives up after `failed` undecodable packets with `written` samples out.
bool too_damaged(std::uint64_t failed, std::uint64_t written);

// A mono sample in -1 ... 1 as a 16-bit WAV sample (out-of-range input is clamped).
std::int16_t wav_sample(float x);

}  // namespace vesko::import

// Import decoding over files made here with the ffmpeg command-line tool and by hand: each
// container and codec the program reads, the refusals, the cap, stopping, progress and dates.
#include "import/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace vesko::import {
namespace {

namespace fs = std::filesystem;
using Kind = AudioImportError::Kind;
using ::testing::HasSubstr;

fs::path folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vesko-decode-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Runs ffmpeg quietly; the file it makes is at folder()/name.
fs::path ffmpeg(const std::string& name, const std::string& args) {
  const fs::path out = folder() / name;
  if (fs::exists(out)) return out;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" +
                          out.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

// A 440 Hz tone of `secs` seconds at `rate`, in `channels` channels.
std::string tone(double secs, int rate = 44100, int channels = 1) {
  return "-f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) +
         ":duration=" + std::to_string(secs) + "' -ac " + std::to_string(channels);
}

// A PCM WAV file written byte by byte, for rates and contents the tools won't make.
fs::path make_wav(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                  const std::vector<std::int16_t>& samples) {
  std::string b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  b += "RIFF";
  u32(36 + data);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  b += "data";
  u32(data);
  for (auto s : samples) u16(static_cast<std::uint16_t>(s));
  const fs::path p = folder() / name;
  std::ofstream(p, std::ios::binary) << b;
  return p;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::vector<std::int16_t> wav_samples(const std::string& b) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(b[i]) |
                                            static_cast<unsigned char>(b[i + 1]) << 8));
  return out;
}

Result<DecodedAudio, AudioImportError> decode(const fs::path& source,
                                              std::uint64_t cap = kImportSampleCap) {
  return decode_audio_for_import(
      source, folder() / (source.filename().string() + ".out.wav"), cap, [] { return false; },
      [](double) {});
}

// The made files go when the run ends.
class RemoveFolder : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder(), ec);
  }
};
const auto* const kRemoveFolder = ::testing::AddGlobalTestEnvironment(new RemoveFolder);

struct Container {
  const char* name;
  std::string args;
};

// What ffmpeg itself makes of a file: the audio track's length in seconds (the container's
// where the track gives none) and the number of samples its decoding to 16 kHz mono gives.
struct FfmpegReading {
  double secs = 0;
  std::size_t samples = 0;
};
FfmpegReading ffmpeg_reading(const fs::path& src) {
  auto run = [](const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  };
  const std::string q = "'" + src.string() + "'";
  FfmpegReading r;
  std::string secs =
      run("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of "
          "csv=p=0 " +
          q);
  if (secs.empty() || secs.starts_with("N/A"))
    secs = run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q);
  r.secs = std::atof(secs.c_str());
  r.samples =
      run("ffmpeg -nostdin -v error -i " + q + " -vn -ac 1 -ar 16000 -f s16le -").size() / 2;
  return r;
}

class DecodeContainers : public ::testing::TestWithParam<Container> {};

// Three seconds of tone in every container and codec the program reads: the probe's length,
// and a WAV of the program's form holding the tone at its level.
TEST_P(DecodeContainers, GiveThreeSecondsOfTheTone) {
  const fs::path src = ffmpeg(GetParam().name, GetParam().args);
  auto probe = probe_audio_file(src);
  ASSERT_TRUE(probe.ok()) << audio_import_error_text(probe.error());
  ASSERT_TRUE(probe->length_secs.has_value());
  EXPECT_NEAR(*probe->length_secs, 3.0, 0.1);
  const FfmpegReading ffmpeg_read = ffmpeg_reading(src);
  EXPECT_NEAR(*probe->length_secs, ffmpeg_read.secs, 0.001);

  const fs::path out = folder() / (std::string(GetParam().name) + ".out.wav");
  auto got = decode(src);
  ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
  EXPECT_FALSE(got->cut);
  EXPECT_NEAR(static_cast<double>(got->samples), 48000.0, 1200.0);
  EXPECT_NEAR(static_cast<double>(got->samples), static_cast<double>(ffmpeg_read.samples), 16.0);

  const std::string b = read_all(out);
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 20), 1u | 1u << 16);  // PCM, one channel
  EXPECT_EQ(le32(b, 24), 16000u);
  EXPECT_EQ(le32(b, 40), got->samples * 2);
  EXPECT_EQ(le32(b, 4), 36 + got->samples * 2);
  EXPECT_EQ(b.size(), 44 + got->samples * 2);

  // The lavfi tone has an amplitude of 1/8; every codec keeps it within a few percent.
  const auto s = wav_samples(b);
  double sum = 0;
  for (std::size_t i = 8000; i < 40000; ++i) sum += double(s[i]) * double(s[i]);
  const double rms = std::sqrt(sum / 32000.0) / 32767.0;
  EXPECT_NEAR(rms, 0.125 / std::numbers::sqrt2, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeContainers,
    ::testing::Values(
        Container{"pcm.wav", tone(3)}, Container{"lame.mp3", tone(3) + " -c:a libmp3lame"},
        Container{"aac.m4a", tone(3) + " -c:a aac"}, Container{"alac.m4a", tone(3) + " -c:a alac"},
        Container{"bare.aac", tone(3) + " -c:a aac -f adts"}, Container{"lossless.flac", tone(3)},
        Container{"vorbis.ogg", tone(3) + " -c:a libvorbis"},
        Container{"voice.opus", tone(3, 48000) + " -c:a libopus"},
        Container{"clip.webm", tone(3, 48000) + " -c:a libopus"},
        Container{"flac.mkv", tone(3) + " -c:a flac"},
        Container{"pcm.caf", tone(3) + " -c:a pcm_s16le"},
        Container{"alac.caf", tone(3) + " -c:a alac"},
        Container{"film.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 " + tone(3) +
                                  " -c:v mpeg4 -c:a aac -shortest"},
        Container{"film.mov", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 " +
                                  tone(3, 48000) + " -c:v mpeg4 -c:a pcm_s16le"},
        Container{"film.webm", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 " +
                                   tone(3, 48000) + " -c:v libvpx -c:a libvorbis"},
        Container{"film.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 " + tone(3) +
                                  " -c:v mpeg4 -c:a libmp3lame"},
        // An MP3 with an ID3 tag and a cover picture, which shows as a video track.
        Container{"cover.mp3", tone(3) + " -f lavfi -i testsrc=size=64x64:duration=0.1 "
                                         "-map 0:a -map 1:v -frames:v 1 -c:v png -c:a libmp3lame "
                                         "-id3v2_version 3 -metadata title=Talk "
                                         "-metadata:s:v comment='Cover (front)'"},
        Container{"u8.wav", tone(3) + " -c:a pcm_u8"},
        Container{"s24.wav", tone(3) + " -c:a pcm_s24le"},
        Container{"f32.wav", tone(3) + " -c:a pcm_f32le"},
        Container{"surround.flac",
                  tone(3, 48000) + " -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'"},
        Container{"phone.wav", tone(3, 8000)}, Container{"studio.flac", tone(3, 96000)},
        Container{"pcm.aiff", tone(3)}, Container{"float.aifc", tone(3) + " -c:a pcm_f32be"},
        Container{"voice.wma", tone(3) + " -c:a wmav2"},
        Container{"voice1.wma", tone(3) + " -c:a wmav1"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (c == '.') c = '_';
      return n;
    });

TEST(Decode, StereoAt48kHzBecomesTenSecondsOfMono) {
  const fs::path src = ffmpeg("stereo48.wav", tone(10, 48000, 2));
  auto got = decode(src);
  ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
  EXPECT_NEAR(static_cast<double>(got->samples), 160000.0, 2.0);
  EXPECT_FALSE(got->cut);
}

// At 16 kHz nothing is resampled, so the mix and the rounding show sample for sample: each
// frame is the mean of its channels, scaled by 32,767 and rounded half away from zero.
TEST(Decode, MixesEachFrameToTheMeanOfItsChannels) {
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 20000; ++i) {
    frames.push_back(16384);               // left: 0.5
    frames.push_back(i % 2 ? -32768 : 0);  // right: -1 or 0
  }
  auto got = decode(make_wav("left-heavy.wav", 16000, 2, frames));
  ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
  EXPECT_EQ(got->samples, 20000u);
  const auto s = wav_samples(read_all(folder() / "left-heavy.wav.out.wav"));
  ASSERT_EQ(s.size(), 20000u);
  EXPECT_EQ(s[0], 8192);   // 0.25 × 32,767 = 8,191.75
  EXPECT_EQ(s[1], -8192);  // -0.25
  EXPECT_EQ(s[19999], -8192);
}

// The same three channels stored in each sample format the decoders give, interleaved and
// planar: every one mixes to the same samples. The values are exact in 8 bits, so even the
// 8-bit copy must give them to the last bit.
TEST(Decode, MixesEverySampleFormatAlike) {
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 20000; ++i) {
    frames.push_back(16384);               // 0.5
    frames.push_back(-8192);               // -0.25
    frames.push_back(i % 2 ? -32768 : 0);  // -1 or 0
  }
  const fs::path three = make_wav("three.wav", 16000, 3, frames);
  // Named as a three-channel layout, which every encoder takes as it is; a file without one
  // would be mixed down to stereo by some of them.
  const std::string kAsThreeChannels = "-af 'channelmap=map=0|1|2:channel_layout=3.0'";
  struct Case {
    const char* name;
    const char* codec;
  };
  const Case cases[] = {
      {"u8.wav", "pcm_u8"},     {"s16.wav", "pcm_s16le"}, {"s24.wav", "pcm_s24le"},
      {"s32.wav", "pcm_s32le"}, {"f32.wav", "pcm_f32le"}, {"f64.wav", "pcm_f64le"},
      {"s16.flac", "flac"},     {"s16p.m4a", "alac"},     {"s32p.caf", "alac -sample_fmt s32p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src =
        ffmpeg(std::string("three-") + c.name,
               "-i '" + three.string() + "' " + kAsThreeChannels + " -c:a " + c.codec);
    auto got = decode(src);
    ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
    const auto s = wav_samples(read_all(folder() / (src.filename().string() + ".out.wav")));
    ASSERT_EQ(s.size(), 20000u);
    for (std::size_t i : {0, 1, 2, 3, 19998, 19999}) {
      EXPECT_EQ(s[i], i % 2 ? -8192 : 2731) << i;  // 0.25 / 3 × 32,767 = 2,730.58; -0.75 / 3
    }
  }
}

TEST(Decode, AcceptedAndRefusedRates) {
  const std::vector<std::int16_t> two_secs_8k(16000, 1000);
  auto low = decode(make_wav("8k.wav", 8000, 1, two_secs_8k));
  ASSERT_TRUE(low.ok()) << audio_import_error_text(low.error());
  EXPECT_NEAR(static_cast<double>(low->samples), 32000.0, 2.0);

  const fs::path slow = make_wav("2k.wav", 2000, 1, std::vector<std::int16_t>(8000, 1000));
  for (const auto& e : {probe_audio_file(slow).error(), decode(slow).error()}) {
    EXPECT_EQ(e.kind, Kind::Unsupported);
    EXPECT_EQ(audio_import_error_text(e),
              "Vesko can't read this kind of audio file (a sample rate of 2000 Hz).");
  }
}

TEST(Decode, Refusals) {
  std::ofstream(folder() / "notes.mp3") << "Not a recording at all, just some words.\n";
  struct Case {
    const char* what;
    fs::path source;
    Kind kind;
    const char* text;  // a part of the sentence
  };
  const Case cases[] = {
      {"half a second", ffmpeg("half.wav", tone(0.5)), Kind::TooShort,
       "Less than a second of sound; there's nothing to transcribe."},
      {"an audio track without samples", make_wav("empty.wav", 16000, 1, {}), Kind::NoSound,
       "There's no sound in this file."},
      {"a video without sound",
       ffmpeg("silent.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -c:v mpeg4"),
       Kind::NoSound, "There's no sound in this file."},
      {"a codec outside the list", ffmpeg("surround.mkv", tone(2) + " -c:a ac3"), Kind::Unsupported,
       "Vesko can't read this kind of audio file (ac3 audio)."},
      {"a container outside the list", ffmpeg("tone.au", tone(2)), Kind::Unsupported,
       "Vesko can't read this kind of audio file ("},
      {"text under an audio name", folder() / "notes.mp3", Kind::Unsupported,
       "Vesko can't read this kind of audio file ("},
      {"a missing file", folder() / "gone.wav", Kind::FileError,
       "The file is gone (moved or deleted)."},
      {"a folder", folder(), Kind::FileError,
       "Couldn't read the file: a folder is where the file belongs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = decode(c.source);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_THAT(audio_import_error_text(got.error()), HasSubstr(c.text));
    // The probe refuses the same way, except for faults only decoding finds.
    if (c.kind != Kind::TooShort && c.source.filename() != "empty.wav") {
      auto probe = probe_audio_file(c.source);
      ASSERT_FALSE(probe.ok());
      EXPECT_EQ(probe.error().kind, c.kind);
    }
  }
}

// A copy broken off part-way, as an interrupted download leaves it, gives the sound up to the
// break.
TEST(Decode, TruncatedFilesGiveWhatTheyHold) {
  for (const std::string name : {"twelve.ogg", "twelve.mp3", "twelve.wav"}) {
    SCOPED_TRACE(name);
    const std::string codec = name.ends_with(".ogg")   ? " -c:a libvorbis"
                              : name.ends_with(".mp3") ? " -c:a libmp3lame"
                                                       : "";
    const fs::path whole = ffmpeg(name, tone(12) + codec);
    const std::string bytes = read_all(whole);
    const fs::path half = folder() / ("half-" + name);
    std::ofstream(half, std::ios::binary) << bytes.substr(0, bytes.size() / 2 + 77);
    auto got = decode(half);
    ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
    EXPECT_GT(got->samples, 4u * 16000u);
    EXPECT_LT(got->samples, 8u * 16000u);
  }
}

// An M4A broken off before its index, which the format keeps at the end, holds nothing that
// can be read: it is named damaged, not of a kind Vesko doesn't read.
TEST(Decode, TruncatedM4aIsDamagedNotUnsupported) {
  const std::string bytes = read_all(ffmpeg("twelve.m4a", tone(12) + " -c:a aac"));
  const fs::path half = folder() / "half-twelve.m4a";
  std::ofstream(half, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto probe = probe_audio_file(half);
  auto got = decode(half);
  ASSERT_FALSE(probe.ok());
  ASSERT_FALSE(got.ok());
  for (const AudioImportError* error : {&probe.error(), &got.error()}) {
    EXPECT_EQ(error->kind, Kind::DecodeError);
    EXPECT_EQ(audio_import_error_text(*error),
              "Couldn't decode the audio: the file is damaged or incomplete");
  }
}

// A bare AAC stream whose first `bad` frames keep their headers but lose their contents, so
// each of them fails to decode.
fs::path damaged_aac(int bad) {
  std::string b = read_all(ffmpeg("thirty.aac", tone(30, 16000) + " -c:a aac -f adts"));
  std::size_t at = 0;
  for (int frame = 0; frame < bad && at + 7 <= b.size(); ++frame) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[at + i]); };
    EXPECT_EQ(byte(0), 0xff);
    const std::size_t length = (byte(3) & 3u) << 11 | byte(4) << 3 | byte(5) >> 5;
    for (std::size_t i = at + 7; i < at + length && i < b.size(); ++i) b[i] = '\xff';
    at += length;
  }
  const fs::path p = folder() / ("damaged-" + std::to_string(bad) + ".aac");
  std::ofstream(p, std::ios::binary) << b;
  return p;
}

TEST(Decode, DamagedPackets) {
  // 150 bad frames are skipped: the rest of the thirty seconds comes through.
  auto some = decode(damaged_aac(150));
  ASSERT_TRUE(some.ok()) << audio_import_error_text(some.error());
  EXPECT_GT(some->samples, 15u * 16000u);
  EXPECT_LT(some->samples, 25u * 16000u);

  // 260 before any sound: the decoder gives up at the 201st.
  auto most = decode(damaged_aac(260));
  ASSERT_FALSE(most.ok());
  EXPECT_EQ(most.error().kind, Kind::DecodeError);
  EXPECT_EQ(audio_import_error_text(most.error()),
            "Couldn't decode the audio: too much of the file is damaged");
}

// The copy can't be written: a failure to save, not to read or decode, told by the file's name.
TEST(Decode, TargetThatCannotBeCreatedIsASaveError) {
  auto got = decode_audio_for_import(
      ffmpeg("pcm.wav", tone(3)), folder() / "no" / "such.wav", kImportSampleCap,
      [] { return false; }, [](double) {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, Kind::SaveError);
  EXPECT_EQ(audio_import_error_text(got.error(), "pcm.wav"),
            "Couldn't save the copy of \"pcm.wav\" in Vesko Notes: its folder is gone. The "
            "original file is untouched; check the disk, then import it again.");
}

TEST(Decode, CapCutsTheSound) {
  for (const char* name : {"pcm.wav", "aac.m4a"}) {
    SCOPED_TRACE(name);
    const fs::path src =
        ffmpeg(name, tone(3) + (std::string(name) == "aac.m4a" ? " -c:a aac" : ""));
    auto got = decode(src, 16000);
    ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
    EXPECT_EQ(got->samples, 16000u);
    EXPECT_TRUE(got->cut);
    EXPECT_EQ(read_all(folder() / (std::string(name) + ".out.wav")).size(), 44u + 32000u);
  }
}

TEST(Decode, ProgressEveryFiveSecondsAndAtTheEnd) {
  const fs::path src = ffmpeg("twelve.ogg", tone(12) + " -c:a libvorbis");
  std::vector<double> seen;
  auto got = decode_audio_for_import(
      src, folder() / "twelve.out.wav", kImportSampleCap, [] { return false; },
      [&](double s) { seen.push_back(s); });
  ASSERT_TRUE(got.ok()) << audio_import_error_text(got.error());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(seen[0], 5.0);
  EXPECT_LT(seen[0], 6.0);
  EXPECT_GE(seen[1], 10.0);
  EXPECT_LT(seen[1], 11.0);
  EXPECT_DOUBLE_EQ(seen[2], static_cast<double>(got->samples) / 16000.0);
}

TEST(Decode, StopRequests) {
  const fs::path src = ffmpeg("twelve.ogg", tone(12) + " -c:a libvorbis");
  int asked = 0;
  auto at_once = decode_audio_for_import(
      src, folder() / "stopped.wav", kImportSampleCap, [&] { return ++asked > 0; }, [](double) {});
  ASSERT_FALSE(at_once.ok());
  EXPECT_EQ(at_once.error().kind, Kind::Stopped);
  EXPECT_EQ(audio_import_error_text(at_once.error()), "Cancelled.");
  EXPECT_EQ(asked, 1);

  // Stopping once progress was reported ends before the rest is decoded.
  bool reported = false;
  auto later = decode_audio_for_import(
      src, folder() / "stopped.wav", kImportSampleCap, [&] { return reported; },
      [&](double) { reported = true; });
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().kind, Kind::Stopped);
  EXPECT_LT(fs::file_size(folder() / "stopped.wav"), 44u + 2u * 16000u * 12u);
}

class DecodeDates : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_berlin_time(); }
};

TEST_F(DecodeDates, TagTexts) {
  using testing::summer_ms;
  using testing::utc_ms;
  using testing::winter_ms;
  struct Case {
    const char* value;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2023/05/17T14:30:00", summer_ms(2023, 5, 17, 14, 30)},
      {"  2023-05-17 14:30:59  ", summer_ms(2023, 5, 17, 14, 30, 59)},
      {"2023-05-17", summer_ms(2023, 5, 17, 12)},
      {"2023-05-17 14:30", summer_ms(2023, 5, 17, 14, 30)},
      {"2023-05-17 14:30 in the hall", summer_ms(2023, 5, 17, 14, 30)},
      {"2024-01-10 maybe", winter_ms(2024, 1, 10, 12)},
      {"2024-01-10T09:00:00.000000Z", utc_ms(2024, 1, 10, 9)},
      {"2024-01-10T09:00:00+05:30", utc_ms(2024, 1, 10, 3, 30)},
      // The clocks went back at 03:00: 02:30 happened twice, the earlier (summer) one counts.
      {"2024-10-27 02:30:00", summer_ms(2024, 10, 27, 2, 30)},
      // ... and forward at 02:00: 02:30 never happened.
      {"2024-03-31 02:30:00", std::nullopt},
      {"1985-06-01", std::nullopt},
      {"1904-01-01T00:00:00Z", std::nullopt},
      {"2023-02-30", std::nullopt},
      // No such hour: the day alone is read, at noon.
      {"2023-05-17 25:00:00", summer_ms(2023, 5, 17, 12)},
      {"2023", std::nullopt},
      {"", std::nullopt},
      {"2023-05-1\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(recorded_ms_from_tag(c.value), c.ms);
  }
}

TEST_F(DecodeDates, ProbeSkipsEarlyDatesForTheNextTag) {
  const fs::path ogg = ffmpeg("dated.ogg", tone(2) +
                                               " -c:a libvorbis -metadata DATE=1985-03-01"
                                               " -metadata ORIGINALDATE=2023/05/17T14:30:00");
  auto probe = probe_audio_file(ogg);
  ASSERT_TRUE(probe.ok()) << audio_import_error_text(probe.error());
  EXPECT_EQ(probe->recorded_ms, testing::summer_ms(2023, 5, 17, 14, 30));

  const fs::path mp4 =
      ffmpeg("dated.m4a", tone(2) + " -c:a aac -metadata creation_time=2024-01-10T09:00:00Z");
  auto made = probe_audio_file(mp4);
  ASSERT_TRUE(made.ok()) << audio_import_error_text(made.error());
  EXPECT_EQ(made->recorded_ms, testing::utc_ms(2024, 1, 10, 9));

  auto undated = probe_audio_file(ffmpeg("pcm.wav", tone(3)));
  ASSERT_TRUE(undated.ok());
  EXPECT_FALSE(undated->recorded_ms.has_value());
}

TEST(DecodeRules, DamageThreshold) {
  struct Case {
    std::uint64_t failed, written;
    bool gives_up;
  };
  const Case cases[] = {
      {200, 0, false},          // never before more than 200 failures
      {201, 0, true},           // 804 > 200
      {201, 400 * 700, false},  // 804 > 900 fails: a long clean stretch tolerates them
      {226, 400 * 700, true},   // 904 > 900
      {1000, 400 * 4000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(too_damaged(c.failed, c.written), c.gives_up) << c.failed << " of " << c.written;
}

TEST(DecodeRules, WavSamples) {
  struct Case {
    float in;
    std::int16_t out;
  };
  const Case cases[] = {{0.0f, 0},          {1.0f, 32767}, {-1.0f, -32767}, {3.0f, 32767},
                        {-3.0f, -32767},    {0.5f, 16384}, {-0.5f, -16384}, {1e-5f, 0},
                        {std::nanf(""), 0}, {0.25f, 8192}};
  for (const auto& c : cases) EXPECT_EQ(wav_sample(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vesko::import

// Sample formats of the sound devices and the conversions between them and the program's own
// mono 32-bit float: the device-independent half of every input and output stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vesko::audio {

// The device formats the streams take. Everything else a device may report is Other, and is
// refused by name when a stream is opened.
enum class SampleFormat { S16, S32, U16, F32, Other };

// Bytes of one sample; 0 for Other.
std::size_t sample_bytes(SampleFormat format);

// A frame of `channels` samples becomes one mono sample: the converted samples are summed in
// order in 32-bit float, divided by `divisor` and clamped to [-1, 1]. A trailing partial frame
// still gives one sample from what is there, so the output holds ceil(size / channels) values.
std::vector<float> mono_from_frames(std::span<const std::int16_t> samples, unsigned channels,
                                    float divisor);
std::vector<float> mono_from_frames(std::span<const std::int32_t> samples, unsigned channels,
                                    float divisor);
std::vector<float> mono_from_frames(std::span<const std::uint16_t> samples, unsigned channels,
                                    float divisor);
std::vector<float> mono_from_frames(std::span<const float> samples, unsigned channels,
                                    float divisor);

// The same for a device buffer in `format` (native byte order). Bytes past the last whole
// sample are ignored; Other gives nothing.
std::vector<float> mono_from_bytes(std::span<const std::byte> bytes, SampleFormat format,
                                   unsigned channels, float divisor);

// The divisor of the mono mix for a stream with that label: the channel count, except that the
// computer's audio is counted as at most two channels, so a surround mix is not turned down.
float mono_divisor(const std::string& label, unsigned channels);

// Fills an output buffer of `format` with interleaved frames of `channels`: every frame gets the
// next value of `source` on all of its channels, and silence once `source` is used up from
// `next` on. A trailing partial frame is filled the same way. Returns the index after the last
// value used.
std::size_t write_frames(std::span<std::byte> out, SampleFormat format, unsigned channels,
                         std::span<const float> source, std::size_t next);

// One float as the device format would hold it (the table of the tone output).
std::int16_t to_s16(float x);
std::int32_t to_s32(float x);
std::uint16_t to_u16(float x);

}  // namespace vesko::audio

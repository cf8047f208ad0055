#include "dictation/transcribe.h"

#include <algorithm>
#include <cmath>

#include "audio/resample.h"

namespace vesko {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

std::int16_t to_pcm16(float x) {
  // Not a number counts as silence; clamp first so the product stays in range.
  const double clamped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), -1.0, 1.0);
  return static_cast<std::int16_t>(std::clamp(clamped * 32768.0, -32768.0, 32767.0));
}

}  // namespace

Result<std::vector<std::uint8_t>> finish_clip(std::span<const float> samples,
                                              std::uint32_t sample_rate) {
  std::vector<float> converted;
  std::span<const float> pcm = samples;
  if (!samples.empty() && sample_rate != audio::kTargetRate) {
    auto resampled = audio::resample_clip(samples, sample_rate);
    if (!resampled) return err(resampled.error());
    converted = std::move(resampled).value();
    // ceil(n × 16,000 / rate): a last part sample still gets its own (silent) value.
    const auto wanted = static_cast<std::size_t>(
        (static_cast<unsigned __int128>(samples.size()) * audio::kTargetRate + sample_rate - 1) /
        sample_rate);
    converted.resize(wanted, 0.0f);
    pcm = converted;
  }
  const std::uint64_t data_bytes = 2ull * pcm.size();
  if (data_bytes > 0xffffffffull - 36) return err("the recording is too long for a WAV file");

  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, static_cast<std::uint32_t>(36 + data_bytes));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // one channel
  put_u32(out, audio::kTargetRate);
  put_u32(out, audio::kTargetRate * 2);  // bytes per second
  put_u16(out, 2);                       // bytes per frame
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, static_cast<std::uint32_t>(data_bytes));
  for (float x : pcm) put_u16(out, static_cast<std::uint16_t>(to_pcm16(x)));
  return out;
}

Task<service::ServiceResult<Transcript>> post_transcribe(service::HttpClient& client,
                                                         std::string base, std::string token,
                                                         std::vector<std::uint8_t> wav,
                                                         TranscribeOptions options) {
  service::Request r;
  r.method = "POST";
  r.url = service::endpoint(base, "/v1/transcribe");
  r.bearer(token);
  std::vector<service::FormPart> form;
  form.push_back({"audio", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"});
  for (auto& [name, value] : transcribe_form_parts(options))
    form.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
  r.body = std::move(form);
  auto outcome = co_await client.send(std::move(r));
  co_return service::check_reply<Transcript>(outcome);
}

}  // namespace vesko

/*
 * Encodes a clip's samples as WAV bytes and, in a separate step, uploads such bytes as a multipart
 * form, turning the reply into a Transcript or a service error.
 */
#include "dictation/transcribe.h"

#include "audio/wav_clip.h"

namespace vesko {

Result<std::vector<std::uint8_t>> finish_clip(std::span<const float> samples,
                                              std::uint32_t sample_rate) {
  if (samples.empty()) sample_rate = audio::kTargetRate;  // nothing to convert, at any rate
  // The second argument is the clip's length in seconds: 24,000 samples at 48,000 Hz give 0.5.
  // With no samples and a rate of 0 it would be 0/0, which the replaced rate prevents.
  audio::WavClipWriter writer(sample_rate, static_cast<double>(samples.size()) / sample_rate);
  writer.append(samples);
  return writer.finish();
}

Task<service::ServiceResult<Transcript>> post_transcribe(service::HttpClient& client,
                                                         std::string base, std::string token,
                                                         WavBytes wav, TranscribeOptions options) {
  service::Request r;
  r.method = "POST";
  r.url = service::endpoint(base, "/v1/transcribe");
  r.bearer(token);
  std::vector<service::FormPart> form;
  form.push_back({"audio", "", "audio.wav", "audio/wav", std::move(wav)});
  for (auto& [name, value] : transcribe_form_parts(options))
    form.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
  r.body = std::move(form);
  auto outcome = co_await client.send(std::move(r));
  co_return service::check_reply<Transcript>(outcome);
}

}  // namespace vesko

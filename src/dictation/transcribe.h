// What a dictation sends to the service: the options from the settings, the clip as a 16 kHz
// WAV file, and the multipart upload to /v1/transcribe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "records/requests.h"
#include "records/service.h"
#include "records/settings.h"
#include "service/http.h"
#include "service/service_error.h"

namespace vesko {

// The bytes of a WAV file (PCM, one channel, 16,000 Hz, 16-bit) of the clip, converted from its
// rate first: ceil(size × 16,000 / rate) samples, exactly what the recorder makes of the same
// clip as it arrives. Blocking.
Result<std::vector<std::uint8_t>> finish_clip(std::span<const float> samples,
                                              std::uint32_t sample_rate);

// An encoded clip, shared by its upload, a later resend and the recordings folder.
using WavBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// POST {base}/v1/transcribe with the token and the form: the audio file, then the options.
Task<service::ServiceResult<Transcript>> post_transcribe(service::HttpClient& client,
                                                         std::string base, std::string token,
                                                         WavBytes wav, TranscribeOptions options);

}  // namespace vesko

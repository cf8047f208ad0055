// Speaker naming and a summary wait that do nothing, for a note session whose test or
// measure doesn't reach them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notes/session.h"

namespace vesko::testing_support {

class NoVoices final : public notes::VoiceNaming {
 public:
  Result<std::vector<notes::VoiceMatch>> recognize_voices(const std::vector<SpeakerVoice>&,
                                                          std::optional<std::int64_t>) override {
    return std::vector<notes::VoiceMatch>{};
  }
  void apply_voice_names(const std::vector<notes::VoiceMatch>&, std::vector<Segment>&,
                         std::optional<NoteSummary>&) override {}
  Status keep_voices(std::int64_t, const std::vector<SpeakerVoice>&,
                     const std::vector<notes::VoiceMatch>&) override {
    return {};
  }
};

class NoSummaryWait final : public notes::SummaryWait {
 public:
  Task<void> apply(std::int64_t, std::string, std::vector<Segment>) override { co_return; }
};

}  // namespace vesko::testing_support

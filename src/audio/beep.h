// Feedback tones: short sine tones that say a dictation started, stopped, failed or was
// skipped, and that a bookmark was set. Each list plays once on a thread of its own, on the
// default output; nothing waits for it and a failure is only logged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/devices.h"
#include "base/result.h"
#include "base/thread_set.h"

namespace vesko::audio {

struct Tone {
  float hz = 0.0f;  // 0 or less is silence
  float seconds = 0.0f;
};

using ToneList = std::span<const Tone>;

inline constexpr Tone kToneStart[] = {{880.0f, 0.11f}};
inline constexpr Tone kToneStop[] = {{440.0f, 0.11f}};
inline constexpr Tone kToneError[] = {{330.0f, 0.12f}, {0.0f, 0.06f}, {330.0f, 0.12f}};
inline constexpr Tone kToneSkipped[] = {{440.0f, 0.05f}, {0.0f, 0.03f}, {440.0f, 0.05f}};
inline constexpr Tone kToneBookmark[] = {{1320.0f, 0.07f}};

inline constexpr ToneList TONE_START{kToneStart};
inline constexpr ToneList TONE_STOP{kToneStop};
inline constexpr ToneList TONE_ERROR{kToneError};
inline constexpr ToneList TONE_SKIPPED{kToneSkipped};
inline constexpr ToneList TONE_BOOKMARK{kToneBookmark};

// The whole list as one mono buffer at `rate`: each tone fades in and out over 10 ms, at 0.3 of
// full scale, its phase starting at 0.
std::vector<float> synthesize_tones(ToneList tones, std::uint32_t rate);

// Synthesizes, plays on the default output and waits until the list has played (plus 120 ms).
// Runs on a tone thread only.
Status play_tones(ToneList tones, DeviceLayer& devices = pulse_devices());

// Where a subsystem's feedback tones go.
class Tones {
 public:
  virtual ~Tones() = default;
  // Returns at once; nothing waits for the tone, and a failure is the player's to log.
  virtual void play(ToneList tones) = 0;
};

// Plays tones, each list on a thread of its own ("vesko-tone") so that nothing waits for it:
// the pool must not, as a tone plays while the paste needs the pool. A failure is logged at
// debug level as "beep failed: {}". The player's end waits for the tones still playing.
class TonePlayer final : public Tones {
 public:
  explicit TonePlayer(DeviceLayer& devices = pulse_devices()) : devices_(devices) {}
  void play(ToneList tones) override;

 private:
  DeviceLayer& devices_;
  ThreadSet threads_;
};

}  // namespace vesko::audio

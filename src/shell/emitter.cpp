/*
 * Sends named events to the page windows, or stores them in order until take() hands them over;
 * both start from the emit_raw call that Emitter::emit makes.
 */
#include "shell/emitter.h"

#include "platform/webview.h"

namespace vesko::shell {

void EngineEmitter::emit_raw(std::string_view name, unsigned windows, std::string payload_json) {
  if (windows == kAllWindows) {
    engine_.emit(std::string(name), std::move(payload_json));
    return;
  }
  // These bits must stand in the same order as kWindowLabels, because the loop pairs them by
  // index.
  const unsigned bits[] = {kMainWindow, kPillWindow, kOverlayWindow};
  for (std::size_t i = 0; i < kWindowLabels.size(); ++i) {
    if (windows & bits[i])
      engine_.emit_to(std::string(kWindowLabels[i]), std::string(name), payload_json);
  }
}

void RecordingEmitter::emit_raw(std::string_view name, unsigned windows, std::string payload_json) {
  std::lock_guard lock(mutex_);
  emitted_.push_back({std::string(name), windows, std::move(payload_json)});
}

std::vector<RecordingEmitter::Emitted> RecordingEmitter::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(emitted_, {});
}

}  // namespace vesko::shell

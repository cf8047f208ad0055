// How the application pushes named events to the pages. Any thread may emit; a failure to
// deliver is never reported back (the stored state is what counts, not the event).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/events.h"

namespace vesko::platform {
class WebEngine;
}

namespace vesko::shell {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // `windows` is a set of kMainWindow, kPillWindow, kOverlayWindow.
  virtual void emit_raw(std::string_view name, unsigned windows, std::string payload_json) = 0;

  template <class P>
  void emit(const Event<P>& event, const P& payload) {
    emit_raw(event.name, event.windows, event_payload(event, payload));
  }
  void emit(const Event<NoPayload>& event) { emit(event, NoPayload{}); }
};

// Delivers through the pages engine: an event for every window is broadcast, others go to
// their windows by label.
class EngineEmitter final : public Emitter {
 public:
  explicit EngineEmitter(platform::WebEngine& engine) : engine_(engine) {}
  void emit_raw(std::string_view name, unsigned windows, std::string payload_json) override;

 private:
  platform::WebEngine& engine_;
};

// Keeps what was emitted, for tests and for code that runs before the pages exist.
class RecordingEmitter final : public Emitter {
 public:
  struct Emitted {
    std::string name;
    unsigned windows;
    std::string payload;
  };
  void emit_raw(std::string_view name, unsigned windows, std::string payload_json) override;
  std::vector<Emitted> take();

 private:
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

}  // namespace vesko::shell

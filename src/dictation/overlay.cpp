#include "dictation/overlay.h"

#include <utility>

#include "records/events.h"

namespace vesko {
namespace {

constexpr std::string_view kLabel = "overlay";

OverlayUpdate state_form(OverlayState state) {
  OverlayUpdate u;
  u.state = state;
  return u;
}

}  // namespace

Overlay::Overlay(Desk& desk, shell::Emitter& emitter, Clock& clock)
    : desk_(desk), emitter_(emitter), clock_(clock) {}

void Overlay::show_for_dictation() {
  if (!desk_.window(kLabel)) return;
  // Taken here, before anything is posted, so a hide still pending from the last card already
  // sees that the window has moved on.
  ++generation_;
  desk_.post([this] {
    OverlayUpdate start = state_form(OverlayState::recording);
    start.committed = "";
    start.tentative = "";
    place_and_show(start);
  });
}

void Overlay::place_and_show(const OverlayUpdate& first) {
  platform::Window* window = desk_.window(kLabel);
  if (!window) return;
  std::optional<Monitor> monitor = desk_.pointer_monitor();
  if (!monitor) monitor = desk_.primary_monitor();
  if (monitor) {
    desk_.set_size(*window, kOverlayWidth, kOverlayHeight);
    platform::Window* pill = desk_.window("pill");
    const auto [x, y] = overlay_origin(*monitor, pill && pill->is_visible());
    desk_.set_position(*window, x, y);
  }
  emitter_.emit(events::overlay, first);
  window->show_no_activate();
}

void Overlay::captions_unavailable() {
  const std::uint64_t seen = generation_.load();
  desk_.post([this, seen] {
    if (generation_.load() != seen) return;
    OverlayUpdate u;
    u.note = std::optional<std::optional<std::string>>(std::string(kCaptionsUnavailable));
    emitter_.emit(events::overlay, u);
  });
}

void Overlay::nothing_heard() {
  show_note(std::string(kNothingHeard), kNothingHeardDelay);
}

void Overlay::failed(std::string sentence) {
  show_note(std::move(sentence), kFailedDelay);
}

void Overlay::show_note(std::string note, std::chrono::milliseconds delay) {
  if (!desk_.window(kLabel)) return;
  const std::uint64_t seen = ++generation_;
  desk_.post([this, seen, note = std::move(note)] {
    if (generation_.load() != seen) return;
    OverlayUpdate u = state_form(OverlayState::done);
    u.committed = "";
    u.tentative = "";
    u.note = std::optional<std::optional<std::string>>(note);
    place_and_show(u);
  });
  tasks_.spawn(hide_later(delay, seen), "overlay-hide");
}

void Overlay::send_transcribing() {
  emitter_.emit(events::overlay, state_form(OverlayState::transcribing));
}

void Overlay::captions(const std::string& committed, const std::string& tentative) {
  OverlayUpdate u;
  u.committed = committed;
  u.tentative = tentative;
  emitter_.emit(events::overlay, u);
}

void Overlay::done(std::optional<std::string> text, std::optional<std::string> notice) {
  const std::uint64_t seen = generation_.load();
  std::chrono::milliseconds delay{0};
  if (text) {
    delay = notice ? kNoticeDelay : kDoneDelay;
    OverlayUpdate u = state_form(OverlayState::done);
    u.committed = std::move(*text);
    u.tentative = "";
    u.note = std::optional<std::optional<std::string>>(std::move(notice));
    emitter_.emit(events::overlay, u);
  }
  tasks_.spawn(hide_later(delay, seen), "overlay-hide");
}

Task<void> Overlay::hide_later(std::chrono::milliseconds delay, std::uint64_t seen) {
  co_await clock_.sleep_for(delay);
  if (generation_.load() != seen) co_return;
  emitter_.emit(events::overlay, state_form(OverlayState::hidden));
  co_await clock_.sleep_for(kFade);
  if (generation_.load() != seen) co_return;
  desk_.post([this, seen] {
    if (generation_.load() != seen) return;
    if (platform::Window* window = desk_.window(kLabel)) window->hide();
  });
}

}  // namespace vesko

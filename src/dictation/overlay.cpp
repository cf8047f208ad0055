/*
 * Drives one window through the forms of a dictation, from recording to hidden, by emitting
 * updates to its page and placing, showing and hiding the window through the desk. A call that
 * takes the window over raises generation_ at once on the calling thread and posts the window
 * work. Notes and timed hides capture that number and give up once it has moved on, so an older
 * card's timer doesn't take down a newer card. offering_ and held_ hold such numbers too, and
 * count only while they equal generation_.
 */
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
  // With no monitor found, the window keeps its size and place and is still shown.
  if (monitor) {
    desk_.set_size(*window, kOverlayWidth, kOverlayHeight);
    platform::Window* pill = desk_.window("pill");
    const auto [x, y] = overlay_origin(*monitor, pill && pill->is_visible());
    desk_.set_position(*window, x, y);
  }
  // A form that takes the window over never inherits the clicks an older one took.
  window->set_clickable_area(std::nullopt);
  emitter_.emit(events::overlay, first);
  window->show_no_activate();
}

void Overlay::set_clickable(std::optional<platform::WindowArea> area) {
  platform::Window* window = desk_.window(kLabel);
  if (!window) return;
  const std::uint64_t now = generation_.load();
  // Both counters start at 0, so without the test for 0 they would match before the first card. If
  // card 4 offered the button and a new dictation has made generation_ 5, a late area is dropped
  // because 4 differs from 5.
  if (now == 0 || offering_.load() != now || !window->is_visible()) area.reset();
  window->set_clickable_area(area);
}

void Overlay::hold(bool held) {
  const std::uint64_t now = generation_.load();
  if (held && now != 0 && offering_.load() == now) {
    // The card's number rather than a flag: a hold left from card 4 doesn't keep card 5, whose
    // hide_later compares held_ with 5.
    held_ = now;
  } else {
    held_ = 0;
  }
}

void Overlay::clear_clickable() {
  if (platform::Window* window = desk_.window(kLabel)) window->set_clickable_area(std::nullopt);
}

void Overlay::captions_unavailable() {
  // Read, not raised: the note joins the current card instead of replacing it.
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

void Overlay::failed(std::string sentence, std::optional<std::string> resend_id,
                     std::string words) {
  show_note(std::move(sentence), kFailedDelay, std::move(resend_id), std::move(words));
}

void Overlay::done_with_warning(std::string text, std::string warning) {
  show_note(std::move(warning), kFailedDelay, std::nullopt, std::move(text));
}

void Overlay::show_note(std::string note, std::chrono::milliseconds delay,
                        std::optional<std::string> resend_id, std::string words) {
  if (!desk_.window(kLabel)) return;
  const std::uint64_t seen = ++generation_;
  // Without an id, offering_ keeps an older number that no longer equals generation_, which turns
  // an earlier card's button off.
  if (resend_id) offering_ = seen;
  desk_.post([this, seen, note = std::move(note), resend_id = std::move(resend_id),
              words = std::move(words)] {
    if (generation_.load() != seen) return;
    OverlayUpdate u = state_form(OverlayState::done);
    u.committed = words;
    u.tentative = "";
    u.note = std::optional<std::optional<std::string>>(note);
    u.resend = resend_id;
    place_and_show(u);
  });
  // The delay counts from this spawn, not from the moment the posted card appears.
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
  if (text && notice) {
    // The text waits on the clipboard: the user must hear of it even with the card hidden.
    show_note(std::move(*notice), kNoticeDelay, std::nullopt, std::move(*text));
    return;
  }
  // The card already showing is the one that ends here, so its number stays; a dictation starting
  // during the delay cancels this hide.
  const std::uint64_t seen = generation_.load();
  std::chrono::milliseconds delay{0};
  if (text) {
    delay = kDoneDelay;
    OverlayUpdate u = state_form(OverlayState::done);
    u.committed = std::move(*text);
    u.tentative = "";
    // The note is present but empty, unlike in captions(), which leaves the field unset.
    u.note = std::optional<std::optional<std::string>>(std::optional<std::string>());
    emitter_.emit(events::overlay, u);
  }
  tasks_.spawn(hide_later(delay, seen), "overlay-hide");
}

Task<void> Overlay::hide_later(std::chrono::milliseconds delay, std::uint64_t seen) {
  co_await clock_.sleep_for(delay);
  // The pointer on the button keeps the card; it goes a moment after the pointer has left.
  while (held_.load() == seen && generation_.load() == seen) {
    while (held_.load() == seen && generation_.load() == seen) co_await clock_.sleep_for(kFade);
    // A pointer back on the button when these 900 ms end keeps the card for another round. Since
    // the hold is polled every 250 ms, the fade starts roughly 900 to 1150 ms after the pointer
    // leaves.
    co_await clock_.sleep_for(kDoneDelay);
  }
  // The loop also ends when a newer card takes over, so reaching this line doesn't yet mean the
  // hide is due.
  if (generation_.load() != seen) co_return;
  emitter_.emit(events::overlay, state_form(OverlayState::hidden));
  co_await clock_.sleep_for(kFade);
  if (generation_.load() != seen) co_return;
  desk_.post([this, seen] {
    // A card that took over between the post and this run would otherwise lose its clickable area
    // and be hidden.
    if (generation_.load() != seen) return;
    clear_clickable();
    if (platform::Window* window = desk_.window(kLabel)) window->hide();
  });
}

}  // namespace vesko

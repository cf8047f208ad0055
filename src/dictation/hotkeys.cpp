/*
 * Keeps a set of global shortcuts in step with three hotkey texts and runs queued work in order on
 * one thread. A registration passes from parsing through clash checks to the shell, and the
 * resulting identifiers then go to Core. The registry's state changes under mutex_, while error
 * texts have a lock of their own that is taken after mutex_ is released. A pause or resume has two
 * halves: the caller sets or reads the pause state at once, and a queued job does the shortcut
 * work later. The variant without shortcuts skips the queue and answers its caller directly.
 */
#include "dictation/hotkeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/runtime.h"
#include "base/text.h"
#include "dictation/core.h"

namespace vesko {
namespace {

constexpr std::string_view kTarget = "vesko_lib::hotkey";

void hotkey_worker_loop(Receiver<HotkeyJob> jobs) {
  while (auto job = jobs.recv()) {
    try {
      (*job)();
    } catch (...) {
      log::error(kTarget, "a hotkey action panicked");
    }
  }
}

// The worker's thread and the one way to it. Its end closes the way, so the thread runs the
// jobs already queued and ends, and waits for that.
class HotkeyWorker {
 public:
  HotkeyWorker() {
    auto [tx, rx] = make_channel<HotkeyJob>();
    try {
      // Holding the receiver through a shared pointer keeps the lambda copyable even if the
      // receiver can only be moved.
      auto jobs = std::make_shared<Receiver<HotkeyJob>>(std::move(rx));
      thread_ = spawn_thread("hotkey-worker", [jobs] { hotkey_worker_loop(std::move(*jobs)); });
    } catch (const std::system_error&) {
      fatal("hotkey worker");
    }
    jobs_.emplace(std::move(tx));
  }
  HotkeyWorker(const HotkeyWorker&) = delete;
  HotkeyWorker& operator=(const HotkeyWorker&) = delete;
  ~HotkeyWorker() {
    // The sender has to go before the join: the loop ends when recv() comes back empty, so joining
    // with the channel still open would wait forever.
    jobs_.reset();
    thread_.join();
  }

  bool send(HotkeyJob job) const { return jobs_->send(std::move(job)); }

 private:
  std::optional<Sender<HotkeyJob>> jobs_;
  std::thread thread_;
};

// The process's worker, made with the first job. The program ends with _exit, so only the end
// of a test's process runs its end.
const HotkeyWorker& hotkey_worker() {
  // The language makes the first call construct this exactly once, even when several threads queue
  // their first job together.
  static const HotkeyWorker worker;
  return worker;
}

std::string_view trim(std::string_view text) {
  // std::isspace is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string invalid_hotkey(std::string_view text, std::string_view why) {
  return fmt::format("\"{}\" isn't a valid hotkey: {}", text, why);
}

// Blank means no hotkey.
Result<std::optional<platform::Hotkey>> parse_optional_hotkey(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::optional<platform::Hotkey>();
  auto parsed = platform::parse_hotkey(text);
  if (!parsed) return err(invalid_hotkey(text, parsed.error()));
  return std::optional<platform::Hotkey>(*parsed);
}

}  // namespace

void queue_hotkey_job(HotkeyJob job) {
  // A worker that is gone drops the job; whoever waits for its answer sees the channel close.
  (void)hotkey_worker().send(std::move(job));
}

std::string hotkey_taken_message(std::string_view hotkey_text, std::string_view error) {
  // Only this copy is lowered, so "Already registered" matches too while the fallback sentence
  // quotes the error in its original case.
  std::string lower(error);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("already") != std::string::npos) {
    return fmt::format("{}: is already taken by another app. Pick a different hotkey.",
                       hotkey_text);
  }
  return fmt::format("Couldn't register {}: {}", hotkey_text, error);
}

HotkeyRegistry::HotkeyRegistry(Core& core, platform::GlobalShortcuts& shortcuts)
    : core_(core), shortcuts_(shortcuts) {}

Status HotkeyRegistry::register_hotkeys(std::string_view dictation_text,
                                        std::string_view notes_text,
                                        std::string_view bookmark_text) {
  // Parsing and comparing happen before the lock and before the first change, so an early return
  // here leaves the current hotkeys working. Dictation goes straight to the parser because, unlike
  // the other two, it has no blank-means-none case.
  auto dictation = platform::parse_hotkey(dictation_text);
  if (!dictation) return err(invalid_hotkey(dictation_text, dictation.error()));
  auto notes = parse_optional_hotkey(notes_text);
  if (!notes) return err(notes.error());
  auto bookmark = parse_optional_hotkey(bookmark_text);
  if (!bookmark) return err(bookmark.error());
  // Identifiers are compared rather than texts, so two spellings that parse to the same identifier
  // count as a clash.
  if (*notes && (*notes)->id == dictation->id) {
    return err("The dictation and notes hotkeys must be different.");
  }
  if (*bookmark &&
      ((*bookmark)->id == dictation->id || (*notes && (*bookmark)->id == (*notes)->id))) {
    return err("The bookmark hotkey must differ from the dictation and notes hotkeys.");
  }

  std::vector<std::string> failures;
  {
    std::lock_guard lock(mutex_);
    // Old shortcuts are released before new ones are taken. This also empties the three
    // identifiers, so a hotkey that fails below is published as absent.
    unregister_all_hotkeys();
    bookmark_.reset();
    if (*bookmark) bookmark_ = Bookmark{**bookmark, std::string(trim(bookmark_text))};

    auto take = [&](const platform::Hotkey& hotkey, std::string_view text,
                    std::optional<std::uint32_t>& id) {
      // A shortcut the shell wouldn't release is still in registered_. If the new texts use it
      // again, its identifier is adopted without a second registration.
      if (!is_registered(hotkey.id)) {
        if (auto done = shortcuts_.register_shortcut(hotkey); !done) {
          failures.push_back(hotkey_taken_message(text, done.error()));
          return;
        }
        registered_.push_back(hotkey);
      }
      id = hotkey.id;
    };
    take(*dictation, dictation_text, dictation_id_);
    if (*notes) take(**notes, trim(notes_text), notes_id_);
    // Outside a note session the bookmark hotkey is only remembered, leaving the combination free
    // for other programs until set_bookmark_hotkey_active(true).
    if (bookmark_active_) {
      if (auto failed = register_bookmark_hotkey()) failures.push_back(std::move(*failed));
    }
    // Publishing before mutex_ is released keeps Core's identifiers in the same order as the
    // registry's changes. It happens after partial failures too, so the hotkeys that did register
    // work.
    publish_ids();
  }

  if (failures.empty()) {
    clear_reported_error(hotkey_error_);
    return {};
  }
  std::string joined = failures.front();
  for (std::size_t i = 1; i < failures.size(); ++i) joined += " " + failures[i];
  return err(std::move(joined));
}

// bookmark_active_ is left alone, so a registration after a resume takes the bookmark hotkey again
// if the note session is still running.
void HotkeyRegistry::unregister_hotkeys() {
  std::lock_guard lock(mutex_);
  unregister_all_hotkeys();
  bookmark_.reset();
  publish_ids();
}

void HotkeyRegistry::set_bookmark_hotkey_active(bool active) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    // Recorded even when no bookmark hotkey is set, because a later register_hotkeys reads it to
    // decide whether to take one.
    bookmark_active_ = active;
    if (active) {
      failure = register_bookmark_hotkey();
    } else if (bookmark_id_) {
      bookmark_id_.reset();
      if (bookmark_) unregister_hotkey(bookmark_->hotkey);
    }
    publish_ids();
  }
  if (failure) {
    {
      std::lock_guard lock(errors_mutex_);
      bookmark_error_ = failure;
    }
    core_.set_error(std::move(failure));
  } else if (!active) {
    clear_reported_error(bookmark_error_);
  }
}

// Only pauses raise the count; a resume just carries the current value. If a resume takes count 1
// and another pause makes it 2 before the job runs, finish_pause sees 1 against 2 and leaves Core
// paused.
PauseRequest HotkeyRegistry::pause_hotkeys(bool paused) {
  std::lock_guard lock(pause_mutex_);
  if (paused) {
    core_.pause_hotkeys(true);
    ++pause_count_;
  }
  return {paused, pause_count_};
}

Status HotkeyRegistry::finish_pause(const PauseRequest& request) {
  if (request.paused) {
    unregister_hotkeys();
    return {};
  }
  {
    // The lock covers both the comparison and the call to Core, so a new pause can't slip in
    // between and have its flag cleared.
    std::lock_guard lock(pause_mutex_);
    if (pause_count_ == request.pause_count) core_.pause_hotkeys(false);
  }
  // Settings are read when the job runs, so texts changed since the resume was asked for are the
  // ones registered.
  const Settings settings = core_.clone_settings();
  return register_hotkeys(settings.hotkey, settings.notes_hotkey, settings.bookmark_hotkey);
}

// A failure may have left some of the new hotkeys registered; the second call releases those
// before taking the old ones. Its own outcome is dropped, so the caller learns why the new texts
// failed.
Status HotkeyRegistry::reregister_hotkeys(const HotkeyTexts& next, const HotkeyTexts& previous) {
  auto outcome = register_hotkeys(next.dictation, next.notes, next.bookmark);
  if (!outcome) (void)register_hotkeys(previous.dictation, previous.notes, previous.bookmark);
  return outcome;
}

void HotkeyRegistry::report_hotkey_error(std::string text) {
  {
    std::lock_guard lock(errors_mutex_);
    hotkey_error_ = text;
  }
  core_.set_error(std::move(text));
}

void HotkeyRegistry::unregister_all_hotkeys() {
  std::vector<platform::Hotkey> kept;
  for (const auto& hotkey : registered_) {
    if (auto done = shortcuts_.unregister_shortcut(hotkey); !done) {
      log::warn(kTarget, "couldn't let go of a hotkey ({}): {}", hotkey.text(), done.error());
      // Keeping a shortcut that wasn't released lets the next pass try again and stops
      // is_registered from reporting it as free.
      kept.push_back(hotkey);
    }
  }
  registered_ = std::move(kept);
  dictation_id_.reset();
  notes_id_.reset();
  bookmark_id_.reset();
}

void HotkeyRegistry::unregister_hotkey(const platform::Hotkey& hotkey) {
  auto it = std::find_if(registered_.begin(), registered_.end(),
                         [&](const platform::Hotkey& h) { return h.id == hotkey.id; });
  if (it == registered_.end()) return;
  if (auto done = shortcuts_.unregister_shortcut(*it); !done) {
    log::warn(kTarget, "couldn't let go of a hotkey ({}): {}", it->text(), done.error());
    return;
  }
  registered_.erase(it);
}

// Returns a sentence only when the shell refuses. No bookmark set, or one already active, counts
// as success, so repeated calls do no harm.
std::optional<std::string> HotkeyRegistry::register_bookmark_hotkey() {
  if (!bookmark_) return std::nullopt;
  const auto& hotkey = bookmark_->hotkey;
  if (bookmark_id_ == hotkey.id) return std::nullopt;
  if (!is_registered(hotkey.id)) {
    if (auto done = shortcuts_.register_shortcut(hotkey); !done) {
      return hotkey_taken_message(bookmark_->text, done.error());
    }
    registered_.push_back(hotkey);
  }
  bookmark_id_ = hotkey.id;
  return std::nullopt;
}

bool HotkeyRegistry::is_registered(std::uint32_t id) const {
  return std::any_of(registered_.begin(), registered_.end(),
                     [&](const platform::Hotkey& h) { return h.id == id; });
}

void HotkeyRegistry::publish_ids() {
  core_.set_registered_hotkey_ids({dictation_id_, notes_id_, bookmark_id_});
}

// Empties the slot, then clears Core's error line only if it still shows that same text. A newer
// message from elsewhere stays visible.
void HotkeyRegistry::clear_reported_error(std::optional<std::string>& slot) {
  std::optional<std::string> reported;
  {
    std::lock_guard lock(errors_mutex_);
    reported = std::exchange(slot, std::nullopt);
  }
  if (reported && core_.last_error() == reported) core_.set_error(std::nullopt);
}

// The first half runs on the calling thread and the rest on the worker. The job holds a bare
// `this`, so the registry must outlive the jobs it has queued.
void HotkeyRegistry::queue_pause(bool paused, std::function<void(Status)> answer) {
  const PauseRequest request = pause_hotkeys(paused);
  queue_hotkey_job([this, request, answer = std::move(answer)] { answer(finish_pause(request)); });
}

void HotkeyRegistry::queue_reregister(HotkeyTexts next, HotkeyTexts previous,
                                      std::function<void(Status)> answer) {
  queue_hotkey_job([this, next = std::move(next), previous = std::move(previous),
                    answer = std::move(answer)] { answer(reregister_hotkeys(next, previous)); });
}

std::string no_hotkeys_text(std::string_view reason) {
  return fmt::format(
      "Hotkeys can't work in this session ({}), so the settings weren't saved. Keep the hotkeys "
      "as they were to save the rest.",
      without_full_stop(reason));
}

NoHotkeys::NoHotkeys(Core& core, std::string reason) : core_(core), reason_(std::move(reason)) {
  log::warn(kTarget, "global shortcuts: {}; no hotkey will work", without_full_stop(reason_));
}

void NoHotkeys::report_hotkey_error(std::string text) {
  core_.set_error(std::move(text));
}

// The answer runs on the calling thread before this returns, so a caller must not hold a lock that
// its answer also takes.
void NoHotkeys::queue_pause(bool paused, std::function<void(Status)> answer) {
  core_.pause_hotkeys(paused);
  answer(Status{});
}

void NoHotkeys::queue_reregister(HotkeyTexts, HotkeyTexts, std::function<void(Status)> answer) {
  answer(err(no_hotkeys_text(reason_)));
}

}  // namespace vesko

// The three global hotkeys (dictation, notes, bookmark) and the one thread that runs what they
// trigger. Registration checks the texts first and changes nothing when one is wrong; after
// that every hotkey is tried, so one taken combination doesn't cost the user the others.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/hotkey.h"
#include "platform/shortcuts.h"

namespace vesko {

class Core;

// A one-shot action run on the hotkey worker.
using HotkeyJob = std::function<void()>;

// Runs `job` on the thread "hotkey-worker" after every job queued before it. The thread starts
// with the first job of the process and serves it to its end; a job that throws is logged ("a hotkey
// action panicked") and the next one runs.
void queue_hotkey_job(HotkeyJob job);

// The sentence for a combination the shell refused: "taken by another app" when the shell's
// description says "already", otherwise the description itself.
std::string hotkey_taken_message(std::string_view hotkey_text, std::string_view error);

// The three hotkey texts as the settings hold them.
struct HotkeyTexts {
  std::string dictation, notes, bookmark;
  friend bool operator==(const HotkeyTexts&, const HotkeyTexts&) = default;
};

// A pause or resume asked for by the settings page, to be finished by its job on the worker.
struct PauseRequest {
  bool paused = false;
  std::uint64_t pause_count = 0;  // the count when a resume was asked for
};

// The hotkeys as the program drives them: HotkeyRegistry, or NoHotkeys where the desktop has no
// global shortcuts. Every member is safe to call from any thread.
class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Registers the three texts; nothing, or the failure sentences joined by one space.
  virtual Status register_hotkeys(std::string_view dictation, std::string_view notes,
                                  std::string_view bookmark) = 0;
  // Shows a failed start-up registration in the error line, to be taken back once a later
  // registration succeeds.
  virtual void report_hotkey_error(std::string text) = 0;
  // Called when a note session starts (true) and stops (false).
  virtual void set_bookmark_hotkey_active(bool active) = 0;
  // The settings page's jobs, queued on the hotkey worker; `answer` gets the outcome there.
  virtual void queue_pause(bool paused, std::function<void(Status)> answer) = 0;
  virtual void queue_reregister(HotkeyTexts next, HotkeyTexts previous,
                                std::function<void(Status)> answer) = 0;
};

// The sentence a change of the hotkeys gets where no hotkey can be registered.
std::string no_hotkeys_text(std::string_view reason);

// No global shortcuts on this desktop, so no hotkey works; said once, when made. The start has
// nothing to register, a pause only sets Core's flag, and a change of the hotkeys fails with
// no_hotkeys_text, so the texts saved stay the ones the user had.
class NoHotkeys final : public Hotkeys {
 public:
  NoHotkeys(Core& core, std::string reason);
  Status register_hotkeys(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  void report_hotkey_error(std::string text) override;
  void set_bookmark_hotkey_active(bool) override {}
  void queue_pause(bool paused, std::function<void(Status)> answer) override;
  void queue_reregister(HotkeyTexts next, HotkeyTexts previous,
                        std::function<void(Status)> answer) override;

 private:
  Core& core_;
  std::string reason_;
};

// The registered shortcuts and the sentences this code put into Core's error line. One per
// application.
class HotkeyRegistry final : public Hotkeys {
 public:
  HotkeyRegistry(Core& core, platform::GlobalShortcuts& shortcuts);

  // Parses and checks the three texts, then registers dictation and notes from scratch (and
  // the bookmark hotkey while a note session runs) and publishes the identifiers to Core.
  Status register_hotkeys(std::string_view dictation, std::string_view notes,
                          std::string_view bookmark) override;
  // Lets go of every shortcut and forgets the bookmark hotkey until the next registration.
  void unregister_hotkeys();
  void set_bookmark_hotkey_active(bool active) override;
  // Pausing takes effect at once (hotkey events are ignored from here on); a resume only when
  // its job runs, and not at all when another pause came in between.
  PauseRequest pause_hotkeys(bool paused);
  // The job's part, on the worker: lets go of the hotkeys, or registers them again from the
  // current settings and returns that outcome.
  Status finish_pause(const PauseRequest& request);
  // Registers the new texts; when that fails the old ones are registered again, and the
  // first outcome is returned.
  Status reregister_hotkeys(const HotkeyTexts& next, const HotkeyTexts& previous);

  void report_hotkey_error(std::string text) override;
  void queue_pause(bool paused, std::function<void(Status)> answer) override;
  void queue_reregister(HotkeyTexts next, HotkeyTexts previous,
                        std::function<void(Status)> answer) override;

 private:
  struct Bookmark {
    platform::Hotkey hotkey;
    std::string text;
  };

  // These run with mutex_ held.
  void unregister_all_hotkeys();
  void unregister_hotkey(const platform::Hotkey& hotkey);
  std::optional<std::string> register_bookmark_hotkey();
  bool is_registered(std::uint32_t id) const;
  void publish_ids();

  void clear_reported_error(std::optional<std::string>& slot);

  Core& core_;
  platform::GlobalShortcuts& shortcuts_;

  // After Notes' capture_mu (a session's stop lets the bookmark hotkey go); before the
  // shortcuts' own lock and Core's hotkey_ids_mutex_.
  std::mutex mutex_;
  std::vector<platform::Hotkey> registered_;
  std::optional<Bookmark> bookmark_;
  std::optional<std::uint32_t> dictation_id_, notes_id_, bookmark_id_;
  bool bookmark_active_ = false;

  std::mutex pause_mutex_;  // before Core's paused_mutex_
  std::uint64_t pause_count_ = 0;

  // Taken only after mutex_ has been let go.
  std::mutex errors_mutex_;
  std::optional<std::string> hotkey_error_;
  std::optional<std::string> bookmark_error_;
};

}  // namespace vesko

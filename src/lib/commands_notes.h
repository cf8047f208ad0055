// The commands with which the pages drive a note session and the recording pill: start, the
// sources that can be recorded, the snapshot, bookmarks, giving up the wait for the service,
// opening a note's files, keeping recordings, and showing, hiding and moving the pill.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/beep.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "notes/session.h"

namespace vesko::lib {

inline constexpr std::string_view kNotInNotesFolderText = "That file isn't in the notes folder.";
inline constexpr std::string_view kOnlyOwnFilesText =
    "Vesko only opens its own notes and recordings.";

// The session's view of the application handle; the pill is the dictation side's, made before
// the session it shows.
class AppNotesHost final : public notes::NotesHost {
 public:
  AppNotesHost(App& app, Pill& pill) : app_(app), pill_(pill) {}
  std::optional<std::string> token() override;
  Settings settings() override;
  service::HttpClient& http() override;
  store::History& history() override;
  shell::Emitter& emitter() override;
  Result<std::filesystem::path> notes_folder() override;
  CaptureSupport probe_capture() override;
  Result<audio::CaptureSession> start_capture(const CaptureSupport& support) override;
  void set_pill_notes_active(bool recording) override;
  void set_bookmark_hotkey_active(bool active) override;
  void show_main_no_activate() override;
  void show_pill_error(const std::string& sentence) override;
  void set_error(std::optional<std::string> text) override;
  void clear_error(const std::string& text) override;
  void play_bookmark_tone() override;

 private:
  App& app_;
  Pill& pill_;
  audio::TonePlayer tones_;
};

// Makes the session's host, its speaker naming and the managed state Notes; call once Core,
// the store, the emitter, the pill and the pending summaries exist.
void create_notes(App& app, Pill& pill);

// notes_start, notes_sources, notes_state, notes_reset, notes_stop_waiting, notes_bookmark,
// notes_open, notes_set_keep_audio, pill_set_shown, pill_reset, pill_drag, pill_hide. The bodies
// reach the session when they run: it is made in the setup, before any page or hotkey can call.
void register_notes_commands(Dispatcher& dispatcher, App& app);

// The checks of notes_open before anything is opened: the canonical path to open, or the
// sentence that refuses it. No path: the notes folder itself, created when missing.
Result<std::filesystem::path> notes_open_target(const std::filesystem::path& folder,
                                                const std::optional<std::string>& path);

// The queued hotkey jobs.
void queue_notes_toggle(App& app);
void queue_notes_stop(App& app);
void queue_bookmark(App& app);

}  // namespace vesko::lib

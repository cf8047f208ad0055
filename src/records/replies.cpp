/*
 * Builds the one-line permissions text for the log and the state view for the pages. The view is a
 * field-by-field copy of the settings plus values the caller has already looked up, so this code
 * queries nothing itself.
 */
#include "records/replies.h"

namespace vesko {
namespace {

std::string_view capitalised(PermissionState s) {
  switch (s) {
    case PermissionState::granted:
      return "Granted";
    case PermissionState::denied:
      return "Denied";
    case PermissionState::missing:
      return "Missing";
    case PermissionState::unavailable:
      return "Unavailable";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // still warn when a new state is left out of the switch.
  return "Unavailable";
}

}  // namespace

std::string permissions_log_text(const Permissions& p) {
  std::string s = "Permissions { microphone: ";
  s += capitalised(p.microphone);
  s += ", paste: ";
  s += capitalised(p.paste);
  s += ", screen_recording: ";
  s += capitalised(p.screen_recording);
  s += " }";
  return s;
}

StateView make_state_view(const Settings& s, bool signed_in, bool autostart, DictationStatus status,
                          std::optional<std::string> last_error) {
  // Members not assigned below, such as version, os and permissions, keep the defaults from their
  // declaration.
  StateView v;
  v.signed_in = signed_in;
  v.username = s.username;
  v.server_url = s.server_url;
  v.hotkey = s.hotkey;
  v.notes_hotkey = s.notes_hotkey;
  v.bookmark_hotkey = s.bookmark_hotkey;
  v.beeps = s.beeps;
  v.live_captions = s.live_captions;
  v.keep_recordings = s.keep_recordings;
  v.vocabulary = s.vocabulary;
  v.cleanup = s.cleanup;
  v.accurate = s.accurate;
  v.language = s.language;
  v.autostart = autostart;
  v.status = status;
  v.last_error = std::move(last_error);
  v.setup_done = s.setup_done;
  v.history = s.history;
  v.mcp_enabled = s.mcp_enabled;
  v.show_notes_pill = s.show_notes_pill;
  v.theme = s.theme;
  v.appearance = s.appearance;
  return v;
}

}  // namespace vesko

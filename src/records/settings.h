// The user's settings record and its JSON forms: the file form of settings.json (read from an
// object or a positional array, written pretty with all 25 keys in file order) and the compact
// look of the pages (AppearanceView).
//
// Reading the text is pure and lives here so that every reader of settings.json (the window
// application and the tools server) applies the same rules; reading the file itself, the warn
// line and the copy of a damaged file live in shell/settings.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vesko {

// Kept as one byte; the order is the order of the values.
enum class Appearance : std::uint8_t { light, dark, system };
enum class Theme : std::uint8_t { ink, pop, signal, counsel };

std::string_view to_string(Appearance a);
std::string_view to_string(Theme t);

// Where the pill window was last put, as fractions of the named monitor.
struct Place {
  std::string monitor;
  double fx = 0;
  double fy = 0;

  friend bool operator==(const Place&, const Place&) = default;
};

inline constexpr std::string_view kDefaultServerUrl = "https://api.vesko.app";

// Window-class names of terminal programs, in the order the file keeps them.
std::vector<std::string> default_terminal_classes();

// Members are in file order; their initialisers are the defaults.
struct Settings {
  std::string server_url{kDefaultServerUrl};
  std::optional<std::string> username;
  std::string hotkey = "Alt+F9";
  bool beeps = true;
  bool live_captions = true;
  bool keep_recordings = false;
  std::string vocabulary;
  bool cleanup = false;
  bool accurate = false;
  std::optional<std::string> language = std::string("en");
  std::uint64_t paste_delay_ms = 150;
  std::uint64_t clipboard_restore_ms = 600;
  std::vector<std::string> terminal_classes = default_terminal_classes();
  bool setup_done = false;
  bool history = false;
  bool mcp_enabled = false;
  bool recognize_voices = true;
  bool notes_keep_audio = true;
  std::string notes_hotkey = "Alt+F10";
  std::string bookmark_hotkey = "Alt+F11";
  bool show_notes_pill = true;
  std::optional<Place> pill_position;
  bool asked_screen_recording = false;
  Theme theme = Theme::counsel;
  Appearance appearance = Appearance::system;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

// The look of the pages: the payload of `appearance-changed` and the reply of `get_appearance`.
struct AppearanceView {
  Theme theme = Theme::counsel;
  Appearance appearance = Appearance::system;

  friend bool operator==(const AppearanceView&, const AppearanceView&) = default;
};

// The text of settings.json as a record. A signed-in file without a `setup_done` key (and every
// file in the array form) counts as having finished the first-run guide. The error is the JSON
// reader's text with its position; the caller decides what to do with it.
Result<Settings> read_settings_text(std::string_view text);

// The written form of settings.json: pretty, two spaces, every key present, no final newline.
std::string write_settings_text(const Settings& s);

// {"theme":"...","appearance":"..."}
std::string write_appearance_view(const AppearanceView& v);

}  // namespace vesko

namespace vesko::json {

// Theme and Appearance never fail to read: anything unrecognised falls back to the default, and
// an object with a single null-valued key names the variant. Malformed JSON inside the value
// still fails, as it would anywhere else.
template <>
struct Codec<Theme> {
  static void read(Reader& r, Theme& v);
  static void write(Writer& w, Theme v) { w.string(to_string(v)); }
};
template <>
struct Codec<Appearance> {
  static void read(Reader& r, Appearance& v);
  static void write(Writer& w, Appearance v) { w.string(to_string(v)); }
};

template <>
struct Fields<Place> {
  static constexpr std::string_view name = "Place";
  static constexpr auto list =
      std::tuple{req("monitor", &Place::monitor), req("fx", &Place::fx), req("fy", &Place::fy)};
};

template <>
struct Fields<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto list = std::tuple{
      opt("server_url", &Settings::server_url),
      opt("username", &Settings::username),
      opt("hotkey", &Settings::hotkey),
      opt("beeps", &Settings::beeps),
      opt("live_captions", &Settings::live_captions),
      opt("keep_recordings", &Settings::keep_recordings),
      opt("vocabulary", &Settings::vocabulary),
      opt("cleanup", &Settings::cleanup),
      opt("accurate", &Settings::accurate),
      opt("language", &Settings::language),
      opt("paste_delay_ms", &Settings::paste_delay_ms),
      opt("clipboard_restore_ms", &Settings::clipboard_restore_ms),
      opt("terminal_classes", &Settings::terminal_classes),
      opt("setup_done", &Settings::setup_done),
      opt("history", &Settings::history),
      opt("mcp_enabled", &Settings::mcp_enabled),
      opt("recognize_voices", &Settings::recognize_voices),
      opt("notes_keep_audio", &Settings::notes_keep_audio),
      opt("notes_hotkey", &Settings::notes_hotkey),
      opt("bookmark_hotkey", &Settings::bookmark_hotkey),
      opt("show_notes_pill", &Settings::show_notes_pill),
      opt("pill_position", &Settings::pill_position),
      opt("asked_screen_recording", &Settings::asked_screen_recording),
      opt("theme", &Settings::theme),
      opt("appearance", &Settings::appearance),
  };
};

template <>
struct Fields<AppearanceView> {
  static constexpr std::string_view name = "AppearanceView";
  static constexpr auto list = std::tuple{req("theme", &AppearanceView::theme),
                                          req("appearance", &AppearanceView::appearance)};
};

}  // namespace vesko::json

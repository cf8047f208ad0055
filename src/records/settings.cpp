// The settings record's JSON forms and the reading rule of settings.json's text.
#include "records/settings.h"

#include <array>

namespace vesko {

namespace {

constexpr std::array<std::string_view, 3> kAppearanceNames{"light", "dark", "system"};
constexpr std::array<std::string_view, 4> kThemeNames{"ink", "pop", "signal", "counsel"};

// The lenient enum reader shared by Theme and Appearance. A string names a value; an object
// whose only key has a null value names it too (the variant written as an object); anything
// else, of any kind, is the fallback.
template <class E, std::size_t N>
E read_lenient(json::Reader& r, const std::array<std::string_view, N>& names, E fallback) {
  auto lookup = [&](std::string_view s) {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == s) return static_cast<E>(i);
    return fallback;
  };
  switch (r.peek()) {
    case json::Reader::Tok::string: {
      std::string scratch;
      return lookup(r.read_string_view(scratch));
    }
    case json::Reader::Tok::object: {
      r.begin_object("an enum");
      std::string scratch;
      std::string_view key;
      std::string name;
      std::size_t keys = 0;
      bool null_value = false;
      while (r.next_key(key, scratch)) {
        ++keys;
        if (keys == 1) name.assign(key);
        r.value();
        if (keys == 1) null_value = r.read_null();
        if (keys > 1 || !null_value) r.skip_value();
      }
      r.end_object();
      return keys == 1 && null_value ? lookup(name) : fallback;
    }
    default:
      r.skip_value();
      return fallback;
  }
}

// Whether an object text has `setup_done` among its top-level keys. Only called on a text that
// has already been read as a Settings object, so it cannot fail.
bool has_setup_done_key(std::string_view text) {
  json::Reader r(text);
  r.begin_object("struct Settings");
  std::string scratch;
  std::string_view key;
  bool found = false;
  while (r.next_key(key, scratch)) {
    if (key == "setup_done") found = true;
    r.value();
    r.skip_value();
  }
  r.end_object();
  return found;
}

}  // namespace

std::string_view to_string(Appearance a) {
  return kAppearanceNames[static_cast<std::size_t>(a)];
}
std::string_view to_string(Theme t) {
  return kThemeNames[static_cast<std::size_t>(t)];
}

std::vector<std::string> default_terminal_classes() {
  // After the usual sixteen, the X terminals seen to take Ctrl+Shift+V (their WM_CLASS names).
  return {"gnome-terminal", "terminator",    "kitty",          "alacritty",
          "xterm",          "konsole",       "xfce4-terminal", "urxvt",
          "rxvt",           "tilix",         "wezterm",        "ghostty",
          "foot",           "st-256color",   "gnome-console",  "kgx",
          "lxterminal",     "mate-terminal", "tilda",          "sakura",
          "qterminal",      "terminology",   "guake"};
}

Settings default_settings() {
  return Settings{};
}

Result<Settings> read_settings_text(std::string_view text) {
  // Some editors save UTF-8 with a byte-order mark in front; JSON itself has none.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = json::parse<Settings>(text);
  if (!parsed) return parsed;
  Settings s = std::move(parsed).value();
  // An older file written before the first-run guide existed has a user but no flag: that user
  // has already been through setting up. The positional form never names its keys.
  bool is_object = json::Reader(text).peek() == json::Reader::Tok::object;
  bool has_flag = is_object && has_setup_done_key(text);
  if (!has_flag && s.username) s.setup_done = true;
  return s;
}

std::string write_settings_text(const Settings& s) {
  return json::write_pretty(s);
}

std::string write_appearance_view(const AppearanceView& v) {
  return json::write(v);
}

}  // namespace vesko

namespace vesko::json {

void Codec<Theme>::read(Reader& r, Theme& v) {
  v = read_lenient(r, kThemeNames, Theme::counsel);
}

void Codec<Appearance>::read(Reader& r, Appearance& v) {
  v = read_lenient(r, kAppearanceNames, Appearance::system);
}

}  // namespace vesko::json

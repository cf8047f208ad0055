/*
 * Checks how the settings file is read, what happens when it can't be, and the exact text written
 * back. Most cases run through one table: each puts a file in a temporary folder, loads it, and
 * compares the settings, the log, the kept .bad copy and the notice for the user.
 * read_settings_file returns the settings with that notice, while load_settings_file returns the
 * settings alone. Later tests cover the copy's replacement and permissions, a copy that can't be
 * made, and round trips through the written text.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "common/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every table case starts in its own folder and
// can't see a .bad copy left by another.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "settings.json"; }

  // Binary mode keeps the bytes as given, which the byte-order mark and invalid UTF-8 cases rely
  // on.
  void put(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // A file that can't be opened gives nullopt and an empty file gives "", so the checks can tell a
  // missing copy from an empty one.
  static std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing_support::TempDir dir_{"vesko-settings"};
  fs::path path_;
};

// Starts from the defaults, so a case names just the fields its file changes, and the comparison
// also proves that the others stayed as they were.
Settings with(const std::function<void(Settings&)>& change) {
  Settings s = default_settings();
  change(s);
  return s;
}

struct LoadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::optional<std::string_view> file;  // nullopt: no file at all
  Settings expected;
  // May be true only for a case that has a file, since the test compares the copy with *file.
  bool unreadable;  // warn line and .bad copy
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadSettingsTest : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSettingsTest, ReadsTheFileOrFallsBackAndKeepsTheDamagedOne) {
  const LoadCase& c = GetParam();
  if (c.file) put(path_, *c.file);
  log::Capture capture;
  LoadedSettings loaded = read_settings_file(path_);
  const Settings& got = loaded.settings;

  EXPECT_EQ(got, c.expected) << write_settings_text(got);
  // Compares two booleans, so a warning for a file that read well fails the case just as a missing
  // warning does.
  EXPECT_EQ(capture.contains("settings file unreadable ("), c.unreadable);
  std::optional<std::string> bad = slurp(dir_ / "settings.json.bad");
  if (c.unreadable) {
    ASSERT_TRUE(bad) << "no copy of the unreadable file";
    // The copy must hold the original bytes, even those that aren't valid UTF-8, so that the user
    // can still recover them.
    EXPECT_EQ(*bad, *c.file);
    EXPECT_TRUE(capture.contains((dir_ / "settings.json.bad").string()));
    ASSERT_TRUE(loaded.reset_notice);
    EXPECT_NE(loaded.reset_notice->find("reset to the defaults"), std::string::npos);
    // With a copy made, the notice gives its full path; compare the test below where the settings
    // path is a directory and no path may appear.
    EXPECT_NE(loaded.reset_notice->find((dir_ / "settings.json.bad").string()), std::string::npos);
  } else {
    EXPECT_FALSE(bad) << "copied a file that read";
    EXPECT_FALSE(loaded.reset_notice) << *loaded.reset_notice;
  }
  // Loading never writes the settings file itself.
  EXPECT_EQ(slurp(path_), c.file ? std::optional<std::string>(*c.file) : std::nullopt);
}

const Settings kDefaults = default_settings();

// A wrong type in an ordinary key makes the whole file unreadable, while theme and appearance fall
// back on their own. Broken JSON inside a theme is still a syntax error and loses the file. There
// are 25 settings, so array_too_long fails because of its 26th element, the 0 at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsTest,
    ::testing::Values(
        // Files that cannot be read are the defaults, silently.
        LoadCase{"missing", std::nullopt, kDefaults, false},
        LoadCase{"not_utf8", "{\"vocabulary\": \"caf\xe9\", \"username\": \"ana\"}", kDefaults,
                 true},
        // As some editors save it: a UTF-8 byte-order mark before the object.
        LoadCase{"utf8_byte_order_mark", "\xEF\xBB\xBF{\"mcp_enabled\": true}",
                 with([](Settings& s) { s.mcp_enabled = true; }), false},
        // The positional form: an empty array is valid; its elements follow file order, and a
        // user in it counts as set up because the form cannot name `setup_done`.
        LoadCase{"empty_array", "[]", kDefaults, false},
        LoadCase{"array_prefix", R"(["https://x.test", "ana", "Ctrl+F1"])", with([](Settings& s) {
                   // Three elements fill the first three fields in written order; the other fields
                   // keep their defaults.
                   s.server_url = "https://x.test";
                   s.username = "ana";
                   s.hotkey = "Ctrl+F1";
                   s.setup_done = true;
                 }),
                 false},
        LoadCase{"array_with_setup_done_false",
                 R"(["u", "ana", "h", true, true, false, "", false, false, "en", 1, 2, [], false])",
                 with([](Settings& s) {
                   s.server_url = "u";
                   s.username = "ana";
                   s.hotkey = "h";
                   s.paste_delay_ms = 1;
                   s.clipboard_restore_ms = 2;
                   s.terminal_classes = {};
                   // setup_done is the fourteenth field and the fourteenth element is false, yet
                   // true is expected: in an array the first-run rule overrides the value.
                   s.setup_done = true;
                 }),
                 false},
        // The first-run rule.
        LoadCase{"user_without_flag", R"({"username": "ana"})", with([](Settings& s) {
                   s.username = "ana";
                   // The rule needs a user and no `setup_done` key. The next case writes the key
                   // as false and keeps it false, and a null user doesn't count.
                   s.setup_done = true;
                 }),
                 false},
        LoadCase{"user_with_flag_false", R"({"username": "ana", "setup_done": false})",
                 with([](Settings& s) { s.username = "ana"; }), false},
        LoadCase{"null_user_without_flag", R"({"username": null})", kDefaults, false},
        // language: absent is "en", null is none.
        LoadCase{"language_null", R"({"language": null})",
                 with([](Settings& s) { s.language.reset(); }), false},
        LoadCase{"language_set", R"({"language": "de"})",
                 with([](Settings& s) { s.language = "de"; }), false},
        // Theme and appearance never make the file unreadable.
        LoadCase{"theme_unknown_string", R"({"theme": "dark", "hotkey": "F8"})",
                 with([](Settings& s) { s.hotkey = "F8"; }), false},
        LoadCase{"appearance_number", R"({"appearance": 3, "beeps": false})",
                 with([](Settings& s) { s.beeps = false; }), false},
        LoadCase{"theme_and_appearance_named", R"({"theme": "signal", "appearance": "light"})",
                 with([](Settings& s) {
                   s.theme = Theme::signal;
                   s.appearance = Appearance::light;
                 }),
                 false},
        LoadCase{"variant_objects", R"({"theme": {"pop": null}, "appearance": {"dark": null}})",
                 with([](Settings& s) {
                   // A name may also come as an object with that name as its single key and null
                   // as its value. Two keys, or a value such as 1, give the default instead.
                   s.theme = Theme::pop;
                   s.appearance = Appearance::dark;
                 }),
                 false},
        LoadCase{"variant_objects_not_single_null",
                 R"({"theme": {"pop": null, "ink": null}, "appearance": {"dark": 1}})", kDefaults,
                 false},
        LoadCase{"theme_null_appearance_list", R"({"theme": null, "appearance": ["dark"]})",
                 kDefaults, false},
        // Unknown keys are skipped whatever they hold.
        LoadCase{"unknown_keys", R"({"later": {"a": [1, {"b": null}]}, "history": true})",
                 with([](Settings& s) { s.history = true; }), false},
        LoadCase{"largest_unsigned", R"({"paste_delay_ms": 18446744073709551615})",
                 with([](Settings& s) { s.paste_delay_ms = 18446744073709551615u; }), false},
        LoadCase{"pill_position_extra_key",
                 R"({"pill_position": {"monitor": "DP-1", "fx": 0.25, "fy": 1, "z": 0}})",
                 with([](Settings& s) {
                   // The whole number 1 is accepted for a fraction and read as 1.0, and the
                   // unknown "z" is skipped here as at the top level.
                   s.pill_position = Place{"DP-1", 0.25, 1.0};
                 }),
                 false},
        // One bad key loses every key of the file, the user included.
        LoadCase{"empty_file", "", kDefaults, true},
        LoadCase{"syntax_error", R"({"username": "ana",})", kDefaults, true},
        LoadCase{"negative_delay", R"({"username": "ana", "paste_delay_ms": -1})", kDefaults, true},
        LoadCase{"fraction_delay", R"({"username": "ana", "paste_delay_ms": 150.5})", kDefaults,
                 true},
        LoadCase{"whole_with_point", R"({"paste_delay_ms": 150.0})", kDefaults, true},
        LoadCase{"exponent_delay", R"({"clipboard_restore_ms": 6e2})", kDefaults, true},
        LoadCase{"text_null", R"({"hotkey": null})", kDefaults, true},
        LoadCase{"boolean_as_text", R"({"beeps": "yes"})", kDefaults, true},
        LoadCase{"list_with_number", R"({"terminal_classes": ["kitty", 1]})", kDefaults, true},
        LoadCase{"place_without_fy", R"({"pill_position": {"monitor": "DP-1", "fx": 0.5}})",
                 kDefaults, true},
        LoadCase{"duplicate_key", R"({"beeps": true, "beeps": false})", kDefaults, true},
        LoadCase{"malformed_theme_value", R"({"theme": {"pop": nul}})", kDefaults, true},
        LoadCase{"top_level_string", R"("settings")", kDefaults, true},
        LoadCase{"top_level_null", "null", kDefaults, true},
        LoadCase{"array_too_long",
                 R"(["u", null, "h", true, true, false, "", false, false, "en", 1, 2, [], false,
                     false, false, true, true, "n", "b", true, null, false, "ink", "dark", 0])",
                 kDefaults, true},
        LoadCase{"trailing_text", "{} {}", kDefaults, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Columns count from 1 and point at the last character read when the error was found. For the
// delay, "-1" fills columns 20 and 21, so 21 is reported; the missing `fy` is noticed at the inner
// closing brace, column 45.
TEST_F(SettingsFileTest, WarnLineCarriesTheReadersError) {
  struct Case {
    std::string_view file;
    std::string_view line;
  } cases[] = {
      {"null",
       "settings file unreadable (invalid type: null, expected struct Settings at line 1 "
       "column 4), using defaults"},
      {R"({"paste_delay_ms": -1})",
       "settings file unreadable (invalid value: integer `-1`, expected u64 at line 1 column "
       "21), using defaults"},
      {R"({"pill_position": {"monitor": "m", "fx": 0.5}})",
       "settings file unreadable (missing field `fy` at line 1 column 45), using defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put(path_, c.file);
    log::Capture capture;
    (void)load_settings_file(path_);
    // The path of the kept copy is logged too, and not in this line, so the records are searched
    // for an exact match instead of being counted.
    bool found = false;
    for (const auto& r : capture.records())
      if (r.message == c.line) {
        found = true;
        EXPECT_EQ(r.level, log::Level::Warn);
        EXPECT_EQ(r.target, "vesko_lib::settings");
      }
    EXPECT_TRUE(found);
  }
}

TEST_F(SettingsFileTest, CopyOfTheUnreadableFileReplacesAnOlderOneAndIsOwnerOnly) {
  // The older text is longer on purpose: writing over it in place would leave its tail behind the
  // new "{oops".
  put(dir_ / "settings.json.bad", "an older copy that is much longer than the new one");
  put(path_, "{oops");
  (void)load_settings_file(path_);
  EXPECT_EQ(slurp(dir_ / "settings.json.bad"), "{oops");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "settings.json.bad").c_str(), &st), 0);
  // 0600 is read and write for the owner alone. The copy holds whatever the settings held, the
  // user name included.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A leftover .tmp file would mean that the copy was not moved into place.
  EXPECT_FALSE(fs::exists(dir_ / "settings.json.bad.tmp"));
}

TEST_F(SettingsFileTest, CopyThatCannotBeMadeStillGivesTheDefaults) {
  // A directory in the copy's place blocks it even when the tests run as root, which permission
  // bits would not do.
  fs::create_directory(dir_ / "settings.json.bad");
  put(path_, R"({"beeps": 1})");
  log::Capture capture;
  EXPECT_EQ(load_settings_file(path_), default_settings());
  EXPECT_TRUE(capture.contains("settings file unreadable ("));
  EXPECT_TRUE(capture.contains("could not keep the unreadable file"));
  // With no copy made, the original is all that is left of the user's settings, so it must stay
  // untouched.
  EXPECT_EQ(slurp(path_), R"({"beeps": 1})");
}

// Stricter than the table's "missing" case, which looks for one warning text: here the log must be
// empty altogether.
TEST_F(SettingsFileTest, MissingFileIsDefaultsSilently) {
  log::Capture capture;
  LoadedSettings loaded = read_settings_file(path_);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_FALSE(loaded.reset_notice);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_FALSE(fs::exists(dir_ / "settings.json.bad"));
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsDefaultsWithAWarningAndANotice) {
  // A directory at the settings path exists but has no contents to read, so it must not pass for a
  // missing file, which is silent.
  fs::create_directory(path_);
  log::Capture capture;
  LoadedSettings loaded = read_settings_file(path_);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_TRUE(capture.contains("settings file unreadable ("));
  ASSERT_TRUE(loaded.reset_notice);
  EXPECT_NE(loaded.reset_notice->find("\"settings.json\""), std::string::npos);
  // The notice names the file but not the folder it is in.
  EXPECT_EQ(loaded.reset_notice->find(dir_.path().string()), std::string::npos)
      << *loaded.reset_notice;
  EXPECT_TRUE(fs::is_directory(path_));
}

// Keys stand in the order that the array form reads them. The indent is two spaces and there is no
// newline after the last brace.
constexpr std::string_view kDefaultsText = R"({
  "server_url": "https://api.vesko.app",
  "username": null,
  "hotkey": "Alt+F9",
  "beeps": true,
  "live_captions": true,
  "keep_recordings": false,
  "vocabulary": "",
  "cleanup": false,
  "accurate": false,
  "language": "en",
  "paste_delay_ms": 150,
  "clipboard_restore_ms": 600,
  "terminal_classes": [
    "gnome-terminal",
    "terminator",
    "kitty",
    "alacritty",
    "xterm",
    "konsole",
    "xfce4-terminal",
    "urxvt",
    "rxvt",
    "tilix",
    "wezterm",
    "ghostty",
    "foot",
    "st-256color",
    "gnome-console",
    "kgx",
    "lxterminal",
    "mate-terminal",
    "tilda",
    "sakura",
    "qterminal",
    "terminology",
    "guake"
  ],
  "setup_done": false,
  "history": false,
  "mcp_enabled": false,
  "recognize_voices": true,
  "notes_keep_audio": true,
  "notes_hotkey": "Alt+F10",
  "bookmark_hotkey": "Alt+F11",
  "show_notes_pill": true,
  "pill_position": null,
  "asked_screen_recording": false,
  "theme": "counsel",
  "appearance": "system"
})";

// Differs from the defaults in every field but setup_done, so a key that is dropped or mixed up
// shows in the text or on reading back. setup_done stays false beside a user name to test that a
// written flag is kept.
Settings every_key_set() {
  Settings s;
  s.server_url = "http://127.0.0.1:8080";
  s.username = "ana@example.com";
  s.hotkey = "Ctrl+Shift+Space";
  s.beeps = false;
  s.live_captions = false;
  s.keep_recordings = true;
  // The line break and the quotes have to be escaped, while "ë" is written as plain UTF-8.
  s.vocabulary = "Kubernetes\n\"Zoë\"";
  s.cleanup = true;
  s.accurate = true;
  // No language must be written as null; leaving the key out would read back as "en".
  s.language.reset();
  s.paste_delay_ms = 0;
  // The largest 64-bit value, which a double can't hold exactly, so a detour through floating
  // point would change it.
  s.clipboard_restore_ms = 18446744073709551615u;
  s.terminal_classes = {};
  s.setup_done = false;
  s.history = true;
  s.mcp_enabled = true;
  s.recognize_voices = false;
  s.notes_keep_audio = false;
  s.notes_hotkey = "F10";
  // The spaces around the key name must survive, as neither writing nor reading trims it.
  s.bookmark_hotkey = " F11 ";
  s.show_notes_pill = false;
  // A whole fraction keeps its point in the text: 1.0 is written as "1.0", not "1".
  s.pill_position = Place{"HDMI-1", 0.5, 1.0};
  s.asked_screen_recording = true;
  s.theme = Theme::ink;
  s.appearance = Appearance::dark;
  return s;
}

constexpr std::string_view kEveryKeyText = R"({
  "server_url": "http://127.0.0.1:8080",
  "username": "ana@example.com",
  "hotkey": "Ctrl+Shift+Space",
  "beeps": false,
  "live_captions": false,
  "keep_recordings": true,
  "vocabulary": "Kubernetes\n\"Zoë\"",
  "cleanup": true,
  "accurate": true,
  "language": null,
  "paste_delay_ms": 0,
  "clipboard_restore_ms": 18446744073709551615,
  "terminal_classes": [],
  "setup_done": false,
  "history": true,
  "mcp_enabled": true,
  "recognize_voices": false,
  "notes_keep_audio": false,
  "notes_hotkey": "F10",
  "bookmark_hotkey": " F11 ",
  "show_notes_pill": false,
  "pill_position": {
    "monitor": "HDMI-1",
    "fx": 0.5,
    "fy": 1.0
  },
  "asked_screen_recording": true,
  "theme": "ink",
  "appearance": "dark"
})";

// Compares whole texts, so a change to key order, spacing or number format fails here even if the
// file would still read back the same.
TEST(SettingsText, WrittenFormIsByteExact) {
  EXPECT_EQ(write_settings_text(default_settings()), kDefaultsText);
  EXPECT_EQ(write_settings_text(every_key_set()), kEveryKeyText);
}

TEST_F(SettingsFileTest, WrittenFileReadsBackUnchanged) {
  // Signed in with the guide not finished: the written flag must win over the first-run rule.
  for (const Settings& s : {default_settings(), every_key_set()}) {
    put(path_, write_settings_text(s));
    log::Capture capture;
    EXPECT_EQ(load_settings_file(path_), s);
    // A file the program wrote itself must load without a single log line.
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST(SettingsText, EveryThemeAndAppearanceReadsBackAsWritten) {
  // Tries all 4 x 3 = 12 pairs. A name that is written but not recognized would quietly read as
  // the default, so the values are compared and not just the success of the read.
  for (Theme t : {Theme::ink, Theme::pop, Theme::signal, Theme::counsel})
    for (Appearance a : {Appearance::light, Appearance::dark, Appearance::system}) {
      Settings s = default_settings();
      s.theme = t;
      s.appearance = a;
      auto back = read_settings_text(write_settings_text(s));
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(back->theme, t);
      EXPECT_EQ(back->appearance, a);
    }
}

// The view is one line without spaces, unlike the indented settings file, and puts the theme
// first.
TEST(SettingsText, AppearanceViewIsCompact) {
  EXPECT_EQ(write_appearance_view({Theme::signal, Appearance::light}),
            R"({"theme":"signal","appearance":"light"})");
  // An empty view has the same theme and appearance as the default settings text above.
  EXPECT_EQ(write_appearance_view({}), R"({"theme":"counsel","appearance":"system"})");
}

}  // namespace
}  // namespace vesko

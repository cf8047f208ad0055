/*
 * Checks the records sent back as answers, by writing them to JSON and comparing the text, and
 * also the log form of the permissions and the reading of an export format. The state view is
 * tested first: it is put together from the saved settings and from values passed in beside them.
 * Fixed texts pin key order, defaults and null for what is unset, so a new or moved field has to
 * be followed here.
 */
#include "records/replies.h"

#include <gtest/gtest.h>

#include "round_trip.h"

namespace vesko {
namespace {

// Builds the view twice, once from changed settings and compared as full text, once from
// near-default settings and compared field by field.
TEST(StateView, ShowsTheSettingsTheTokenAndTheDictation) {
  // The expected text also holds values this test never sets, among them the version "0.9.0" and
  // os "linux". It has to follow when one of those changes.
  Settings s;
  s.username = "ann";
  // A fresh Settings has "en" as its language, as the second view shows, so it must be cleared to
  // get null in the text.
  s.language.reset();
  s.setup_done = true;
  s.theme = Theme::ink;
  s.appearance = Appearance::dark;
  // A saved user name without a token: the view is signed out and still shows the name.
  EXPECT_EQ(json::write(make_state_view(s, false, false, DictationStatus::transcribing,
                                        "The microphone stopped.")),
            R"({"signed_in":false,"username":"ann","server_url":"https://api.vesko.app",)"
            R"("hotkey":"Alt+F9","notes_hotkey":"Alt+F10","bookmark_hotkey":"Alt+F11",)"
            R"("beeps":true,"live_captions":true,"keep_recordings":false,"vocabulary":"",)"
            R"("cleanup":false,"accurate":false,"language":null,"autostart":false,)"
            R"("status":"transcribing","last_error":"The microphone stopped.","version":"0.9.0",)"
            R"("os":"linux","wayland":false,"hotkey_by_desktop":false,"hold_to_talk":true,)"
            R"("permissions":{"microphone":"granted","paste":"granted",)"
            R"("screen_recording":"granted"},"setup_done":true,"history":false,)"
            R"("mcp_enabled":false,"show_notes_pill":true,"pill_remembered":true,)"
            R"("theme":"ink","appearance":"dark"})");

  Settings signed_in;
  signed_in.username = "bo";
  // Passes true for both flags, and they return as signed_in and autostart. The settings
  // themselves are not asked for either here.
  StateView v = make_state_view(signed_in, true, true, DictationStatus::idle, std::nullopt);
  EXPECT_TRUE(v.signed_in);
  EXPECT_TRUE(v.autostart);
  EXPECT_EQ(v.language, "en");
  EXPECT_EQ(v.last_error, std::nullopt);
  // Nothing set a theme on these settings, so this pins the default.
  EXPECT_EQ(v.theme, Theme::counsel);
}

// Unset optionals are written as null here, never left out.
TEST(Replies, WriteEveryKeyInOrder) {
  struct Case {
    const char* name;
    std::string written;
    std::string_view expected;
  };
  // One record serves both kinds of deletion: history rows give a count with an empty id list,
  // while the library lists the ids, negative ones included. A cancelled export is an empty
  // optional and so a bare null. In the tools server row, claude_desktop holds JSON as text, so
  // "{}" stays a quoted string and does not become a nested object.
  const Case cases[] = {
      {"permissions", json::write(Permissions{}),
       R"({"microphone":"granted","paste":"granted","screen_recording":"granted"})"},
      {"e-mail", json::write(EmailResult{false, 2}), R"({"attached":false,"hidden":2})"},
      {"render", json::write(RenderResult{"text", 0}), R"({"text":"text","hidden":0})"},
      {"export", json::write(std::optional<SavedFile>(SavedFile{"/d/a.md", 1})),
       R"({"path":"/d/a.md","hidden":1})"},
      {"export cancelled", json::write(std::optional<SavedFile>()), "null"},
      {"usage", json::write(UsageCounts{12, 3}), R"({"dictations":12,"recordings":3})"},
      {"history delete", json::write(DeleteResult{3, {}, 2, 0}),
       R"({"count":3,"ids":[],"recordings":2,"files_left":0})"},
      {"library delete", json::write(DeleteResult{3, {4, 5, -6}, 0, 1}),
       R"({"count":3,"ids":[4,5,-6],"recordings":0,"files_left":1})"},
      {"voices", json::write(PeopleView{true, {{"Ann", 2, 1700000000000}}}),
       R"({"enabled":true,"people":[{"name":"Ann","notes":2,"learned_ms":1700000000000}]})"},
      {"capture probe that could not run", json::write(CaptureSupport{}),
       R"({"supported":false,"microphone":null,"computer":null,"reason":null,"notice":null})"},
      {"microphone but no output device",
       json::write(CaptureSupport{true, "Built-in", std::nullopt, std::nullopt, std::nullopt}),
       R"({"supported":true,"microphone":"Built-in","computer":null,"reason":null,"notice":null})"},
      {"tools server", json::write(McpStatus{true, "/usr/bin/vesko", "{}", "f", "c", "vesko mcp"}),
       R"({"enabled":true,"binary":"/usr/bin/vesko","claude_desktop":"{}",)"
       R"("claude_desktop_file":"f","claude_code":"c","generic_command":"vesko mcp"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

// The log form names the record and capitalises the states, unlike the lower-case words in JSON.
TEST(Replies, PermissionsLogForm) {
  EXPECT_EQ(permissions_log_text(Permissions{}),
            "Permissions { microphone: Granted, paste: Granted, screen_recording: Granted }");
  // Three different states show that each value lands behind its own label.
  EXPECT_EQ(permissions_log_text(
                {PermissionState::denied, PermissionState::missing, PermissionState::unavailable}),
            "Permissions { microphone: Denied, paste: Missing, screen_recording: Unavailable }");
}

// Format names are matched exactly, including case, and are written back the same way.
TEST(Replies, FormatIsReadExactly) {
  struct Case {
    std::string_view input;
    // Empty when the input must be refused; only then is error compared.
    std::optional<Format> format;
    std::string_view error;
  };
  // The column is that of the closing quote: "Markdown" with its quotes is 10 characters long,
  // "txt" is 5. A null fails as a wrong type, before names are compared.
  const Case cases[] = {
      {R"("text")", Format::text, ""},
      {R"("markdown")", Format::markdown, ""},
      {R"("srt")", Format::srt, ""},
      {R"("vtt")", Format::vtt, ""},
      {R"("deposition")", Format::deposition, ""},
      {R"("Markdown")", std::nullopt,
       "unknown variant `Markdown`, expected one of `text`, `markdown`, `srt`, `vtt`, "
       "`deposition` at line 1 column 10"},
      {R"("txt")", std::nullopt,
       "unknown variant `txt`, expected one of `text`, `markdown`, `srt`, `vtt`, `deposition` at "
       "line 1 column 5"},
      {"null", std::nullopt, "invalid type: null, expected a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = json::parse<Format>(c.input);
    if (c.format) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.format);
      // The input includes its quotes and no spaces, so writing the value must give back the
      // identical text.
      EXPECT_EQ(json::write(*r), c.input);
    } else {
      ASSERT_FALSE(r.ok());
      // Compares the message itself, so it has no "! " in front, unlike the cases of
      // expect_reads_as.
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesko

// The replies of the named commands that are not store rows or search records, and the small
// enumerations they and the events carry. Written only, every key always, absent values as
// null; Format is the one value read, from the export commands' arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "records/enums.h"
#include "records/settings.h"

namespace vesko {

enum class DictationStatus { idle, recording, transcribing };
// Each name stands at the position of its enumerator, so the two lists must be reordered together:
// transcribing is the third enumerator and has the third name.
template <>
struct EnumNames<DictationStatus> {
  // The size is written out by hand. One name too many does not compile, but one too few leaves an
  // empty string_view at the end without an error.
  static constexpr std::array<std::string_view, 3> names{"idle", "recording", "transcribing"};
};

// A new state needs a name below and also a case in the switch in replies.cpp that feeds the log
// text, which does not use these names.
enum class PermissionState { granted, denied, missing, unavailable };
template <>
struct EnumNames<PermissionState> {
  static constexpr std::array<std::string_view, 4> names{"granted", "denied", "missing",
                                                         "unavailable"};
};

enum class ImportStage { reading, decoding, sending, summary };
// The names are spelled out apart from the enumerators, so renaming an enumerator leaves the
// written text as it was.
template <>
struct EnumNames<ImportStage> {
  static constexpr std::array<std::string_view, 4> names{"reading", "decoding", "sending",
                                                         "summary"};
};

enum class ImportOutcome { imported, skipped, failed };
template <>
struct EnumNames<ImportOutcome> {
  static constexpr std::array<std::string_view, 3> names{"imported", "skipped", "failed"};
};

// The export formats of note_export, note_render and note_email.
enum class Format { text, markdown, srt, vtt, deposition };
template <>
struct EnumNames<Format> {
  // Because Format is also read, changing a name here changes what the export commands accept, not
  // just what is written.
  static constexpr std::array<std::string_view, 5> names{"text", "markdown", "srt", "vtt",
                                                         "deposition"};
};

// On this platform every permission is granted.
struct Permissions {
  // These defaults are what a view from make_state_view carries, since that function does not
  // assign its permissions member.
  PermissionState microphone = PermissionState::granted;
  PermissionState paste = PermissionState::granted;
  PermissionState screen_recording = PermissionState::granted;
};

// "Permissions { microphone: Granted, paste: Granted, screen_recording: Granted }", for the log.
std::string permissions_log_text(const Permissions& p);

// The account, settings and environment as the settings page and the first-run guide show them.
struct StateView {
  bool signed_in = false;
  // The optional keeps "no name" apart from an empty name.
  std::optional<std::string> username;
  std::string server_url;
  std::string hotkey;
  std::string notes_hotkey;
  std::string bookmark_hotkey;
  bool beeps = false;
  bool live_captions = false;
  bool keep_recordings = false;
  // The text as the user's settings hold it, separators included; vocabulary_list splits it only
  // when transcription options are built.
  std::string vocabulary;
  bool cleanup = false;
  bool accurate = false;
  std::optional<std::string> language;
  // Not part of Settings: the caller passes it in, as it does signed_in, status and last_error.
  bool autostart = false;
  DictationStatus status = DictationStatus::idle;
  std::optional<std::string> last_error;
  // This and the next four members are not assigned by make_state_view, so the values given here
  // reach the pages unless a caller sets them afterwards.
  std::string version = "0.9.0";
  std::string os = "linux";
  bool wayland = false;
  bool hotkey_by_desktop = false;
  bool hold_to_talk = true;
  Permissions permissions;
  bool setup_done = false;
  bool history = false;
  bool mcp_enabled = false;
  bool show_notes_pill = false;
  // Stays true in make_state_view, while show_notes_pill above follows the settings.
  bool pill_remembered = true;
  // The theme and appearance defaults matter only for a view built by other means; make_state_view
  // overwrites both from the settings.
  Theme theme = Theme::counsel;
  Appearance appearance = Appearance::system;
};

// The view of one settings copy, the token's presence, the login item as the system reports
// it (false when the query failed) and the dictation state. Each input is a copy taken under
// its own lock; the view is not one atomic snapshot.
StateView make_state_view(const Settings& s, bool signed_in, bool autostart, DictationStatus status,
                          std::optional<std::string> last_error);

struct EmailResult {
  bool attached = false;
  std::uint64_t hidden = 0;  // items the redaction replaced
};

// The rendered text travels inside the reply, where SavedFile carries a path instead.
struct RenderResult {
  std::string text;
  std::uint64_t hidden = 0;
};

// note_export replies null instead when the save dialog was closed.
struct SavedFile {
  std::string path;
  std::uint64_t hidden = 0;
};

struct UsageCounts {
  std::uint64_t dictations = 0;
  std::uint64_t recordings = 0;
};

// The size of ids is not the number deleted. A count of 3 with empty ids is a valid reply and
// means the three that were asked for.
struct DeleteResult {
  std::uint64_t count = 0;
  std::vector<std::int64_t> ids;  // notes only; the pages take empty as "the ids asked for"
  std::uint64_t recordings = 0;
  std::uint64_t files_left = 0;
};

// A kept recording of a dictation whose transcription failed, as the Dictations section lists it.
struct FailedDictationView {
  // Text, unlike the integer ids in DeleteResult, so the two kinds cannot be exchanged.
  std::string id;
  std::int64_t created_ms = 0;
  // Fractional seconds beside a time in whole milliseconds: 2.5 here would be 2500 in the unit of
  // created_ms.
  double seconds = 0;
};

struct Person {
  std::string name;
  std::uint64_t notes = 0;
  // Not optional, so a value that was never filled in goes out as 0 and not as null.
  std::int64_t learned_ms = 0;
};

// The flag is separate from the list so that "off" and "on, but nobody learned yet" stay distinct:
// both have empty people, and only enabled differs.
struct PeopleView {
  bool enabled = false;
  std::vector<Person> people;
};

// What a note session would record; the default (nothing found) is also the reply when the
// probe cannot run.
struct CaptureSupport {
  bool supported = false;
  // These four are unset by default, so a default-built value is written as supported false
  // followed by four nulls.
  std::optional<std::string> microphone;
  std::optional<std::string> computer;
  std::optional<std::string> reason;
  std::optional<std::string> notice;
};

// The texts are plain strings: one that was not filled in goes out as an empty string, not as null
// as in CaptureSupport.
struct McpStatus {
  bool enabled = false;
  std::string binary;
  std::string claude_desktop;
  std::string claude_desktop_file;
  std::string claude_code;
  std::string generic_command;
};

}  // namespace vesko

namespace vesko::json {

// Each specialisation maps a struct to JSON by pairing a key with a member pointer. This one
// precedes StateView, which nests a Permissions, because an explicit specialisation must be
// declared before the first use that would instantiate it.
template <>
struct Fields<Permissions> {
  static constexpr std::string_view name = "Permissions";
  // The tuple deduces its type from its entries, so a new member needs only one more req entry.
  static constexpr auto list =
      std::tuple{req("microphone", &Permissions::microphone), req("paste", &Permissions::paste),
                 req("screen_recording", &Permissions::screen_recording)};
};

// One entry per member, in member order. Nothing checks this: a member added to StateView but not
// here still compiles and is simply absent from the reply.
template <>
struct Fields<StateView> {
  static constexpr std::string_view name = "StateView";
  static constexpr auto list = std::tuple{req("signed_in", &StateView::signed_in),
                                          req("username", &StateView::username),
                                          req("server_url", &StateView::server_url),
                                          req("hotkey", &StateView::hotkey),
                                          req("notes_hotkey", &StateView::notes_hotkey),
                                          req("bookmark_hotkey", &StateView::bookmark_hotkey),
                                          req("beeps", &StateView::beeps),
                                          req("live_captions", &StateView::live_captions),
                                          req("keep_recordings", &StateView::keep_recordings),
                                          req("vocabulary", &StateView::vocabulary),
                                          req("cleanup", &StateView::cleanup),
                                          req("accurate", &StateView::accurate),
                                          req("language", &StateView::language),
                                          req("autostart", &StateView::autostart),
                                          req("status", &StateView::status),
                                          req("last_error", &StateView::last_error),
                                          req("version", &StateView::version),
                                          req("os", &StateView::os),
                                          req("wayland", &StateView::wayland),
                                          req("hotkey_by_desktop", &StateView::hotkey_by_desktop),
                                          req("hold_to_talk", &StateView::hold_to_talk),
                                          req("permissions", &StateView::permissions),
                                          req("setup_done", &StateView::setup_done),
                                          req("history", &StateView::history),
                                          req("mcp_enabled", &StateView::mcp_enabled),
                                          req("show_notes_pill", &StateView::show_notes_pill),
                                          req("pill_remembered", &StateView::pill_remembered),
                                          req("theme", &StateView::theme),
                                          req("appearance", &StateView::appearance)};
};

// The key is a string of its own beside the member pointer, so renaming the C++ member does not
// rename the key the pages read.
template <>
struct Fields<EmailResult> {
  static constexpr std::string_view name = "EmailResult";
  static constexpr auto list =
      std::tuple{req("attached", &EmailResult::attached), req("hidden", &EmailResult::hidden)};
};

template <>
struct Fields<RenderResult> {
  static constexpr std::string_view name = "RenderResult";
  static constexpr auto list =
      std::tuple{req("text", &RenderResult::text), req("hidden", &RenderResult::hidden)};
};

template <>
struct Fields<SavedFile> {
  static constexpr std::string_view name = "SavedFile";
  static constexpr auto list =
      std::tuple{req("path", &SavedFile::path), req("hidden", &SavedFile::hidden)};
};

template <>
struct Fields<UsageCounts> {
  static constexpr std::string_view name = "UsageCounts";
  static constexpr auto list = std::tuple{req("dictations", &UsageCounts::dictations),
                                          req("recordings", &UsageCounts::recordings)};
};

// ids is req like the rest, so the key stays in the reply when the list is empty, a case the pages
// give a meaning.
template <>
struct Fields<DeleteResult> {
  static constexpr std::string_view name = "DeleteResult";
  static constexpr auto list = std::tuple{
      req("count", &DeleteResult::count), req("ids", &DeleteResult::ids),
      req("recordings", &DeleteResult::recordings), req("files_left", &DeleteResult::files_left)};
};

template <>
struct Fields<FailedDictationView> {
  static constexpr std::string_view name = "FailedDictationView";
  static constexpr auto list = std::tuple{req("id", &FailedDictationView::id),
                                          req("created_ms", &FailedDictationView::created_ms),
                                          req("seconds", &FailedDictationView::seconds)};
};

// Stands ahead of PeopleView, whose people are written through this mapping one by one.
template <>
struct Fields<Person> {
  static constexpr std::string_view name = "Person";
  static constexpr auto list = std::tuple{req("name", &Person::name), req("notes", &Person::notes),
                                          req("learned_ms", &Person::learned_ms)};
};

template <>
struct Fields<PeopleView> {
  static constexpr std::string_view name = "PeopleView";
  static constexpr auto list =
      std::tuple{req("enabled", &PeopleView::enabled), req("people", &PeopleView::people)};
};

// All five are req, unlike the optional members of TranscriptSpan in requests.h, which are left
// out when unset. Here the pages find the key and test it for null.
template <>
struct Fields<CaptureSupport> {
  static constexpr std::string_view name = "CaptureSupport";
  static constexpr auto list = std::tuple{
      req("supported", &CaptureSupport::supported), req("microphone", &CaptureSupport::microphone),
      req("computer", &CaptureSupport::computer), req("reason", &CaptureSupport::reason),
      req("notice", &CaptureSupport::notice)};
};

// The flag is written as enabled here but as mcp_enabled in StateView, so a page reading both
// needs both spellings.
template <>
struct Fields<McpStatus> {
  static constexpr std::string_view name = "McpStatus";
  static constexpr auto list =
      std::tuple{req("enabled", &McpStatus::enabled),
                 req("binary", &McpStatus::binary),
                 req("claude_desktop", &McpStatus::claude_desktop),
                 req("claude_desktop_file", &McpStatus::claude_desktop_file),
                 req("claude_code", &McpStatus::claude_code),
                 req("generic_command", &McpStatus::generic_command)};
};

}  // namespace vesko::json

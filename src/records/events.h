// The events the application pushes to the pages, with their payloads and the windows they go
// to. Every record is written whole: all keys, in order, absent values as null. The three plain
// objects (overlay, note-summary, import-drag) hold only the keys their emitter set, in byte
// order of the key names.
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
#include "records/replies.h"
#include "records/requests.h"
#include "records/rows.h"
#include "records/service.h"
#include "records/settings.h"
#include "records/summary.h"

namespace vesko {

// The numeric values index the name array below, so a new phase needs its string at the same
// position in both lists.
enum class RecordingPhase { idle, recording, sending, speakers, done };
template <>
struct EnumNames<RecordingPhase> {
  // The size is written out: a surplus string does not compile, but a missing one leaves an empty
  // name at the end. to_string indexes without a range check, so the count must follow the
  // enumeration.
  static constexpr std::array<std::string_view, 5> names{"idle", "recording", "sending", "speakers",
                                                         "done"};
};

enum class UpdatePhase { none, available, downloading, installing, ready, failed };
template <>
struct EnumNames<UpdatePhase> {
  // Position decides the string: UpdatePhase::downloading is 2 and so travels as "downloading".
  // Swapping two strings would compile and send the wrong phase.
  static constexpr std::array<std::string_view, 6> names{"none",       "available", "downloading",
                                                         "installing", "ready",     "failed"};
};

// The note session's snapshot (notes-state, notes_state, notes_start). The replies carry every
// chunk so far; the notes-state event carries none, since each chunk goes to the pages once, as
// it arrives, in notes-chunk.
struct NotesState {
  RecordingPhase phase = RecordingPhase::idle;
  std::string title;
  std::int64_t started_ms = 0;
  double seconds = 0;
  double max_seconds = 0;
  // Leave this empty when filling the notes-state event; filling it would send the pages chunks
  // they already received one by one.
  std::vector<NotesChunk> chunks;
  std::uint64_t waiting = 0;  // pieces recorded and not yet accepted by the service
  // Separate from write_error and notice, so the three messages can stand side by side; each is
  // written as null when unset.
  std::optional<std::string> error;
  std::vector<SkippedSpan> skipped;
  std::optional<std::string> write_error;
  std::optional<std::string> notice;
  // Unset is written as null and an empty list as [], so a page can tell "no segments yet" from
  // "segments, but none in them".
  std::optional<std::vector<Segment>> segments;
  std::optional<NoteSummary> summary;
  std::optional<std::string> transcript_path;
  // Optional instead of using 0 as a marker, so a session without a note id sends null.
  std::optional<std::int64_t> note_id;
  std::optional<std::string> audio_path;
  bool keep_audio = false;
  std::vector<Bookmark> bookmarks;
};

// The same two levels also travel in NotesClock. This record goes out as notes-level to all
// windows, the clock to the main window alone.
struct NotesLevels {
  float mic = 0;
  float computer = 0;
};

// About once a second while a session records (notes-clock): the length recorded so far and the
// levels of the last block. Everything else of the snapshot goes out with notes-state when it
// changes.
struct NotesClock {
  // A fractional number of seconds, kept flat beside the levels so that one small object carries
  // the whole tick.
  double seconds = 0;
  float mic = 0;
  float computer = 0;
};

// Appears as ImportStatus::current. A total_secs of 0 means the length is unknown, so a progress
// share must not be computed by dividing by it.
struct ImportItem {
  std::string name;
  ImportStage stage = ImportStage::reading;
  double done_secs = 0;
  double total_secs = 0;  // 0 when not known
  std::optional<std::int64_t> note_id;
};

// One entry of ImportStatus::results. The note id is optional because an outcome need not have a
// note to point to; it is then written as null.
struct ImportResult {
  std::string name;
  ImportOutcome result = ImportOutcome::imported;
  std::string message;
  std::optional<std::int64_t> note_id;
};

struct ImportStatus {
  bool running = false;
  std::optional<std::string> paused;  // why the queue waits; null when it does not
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  // Null when no file is being worked on, which is separate from `running`, so a page should test
  // it before reading the name or stage.
  std::optional<ImportItem> current;
  std::uint64_t summaries_left = 0;
  std::vector<ImportResult> results;
  bool cancelled = false;
};

struct ImportFile {
  std::string path;
  std::string name;
  double seconds = 0;
};

struct SkippedFile {
  std::string name;
  std::string why;
};

struct ImportQueue {
  // A count only, whereas the long and skipped files are listed in full so that a page can name
  // them.
  std::uint64_t queued = 0;
  std::vector<ImportFile> long_;  // written as "long"
  std::vector<SkippedFile> skipped;
};

// Serves twice: as the payload of recover-progress and as an element of RecoverIds::running. A key
// added here therefore shows up in both places.
struct RecoverProgress {
  std::int64_t note_id = 0;
  NoteStage stage = NoteStage::queued;
  double done_secs = 0;
  double total_secs = 0;
  std::optional<std::string> waiting;
  bool paused = false;
};

struct RecoverIds {
  // Bare note ids, while `running` holds full progress records; an id is matched to its progress
  // through RecoverProgress::note_id.
  std::vector<std::int64_t> ids;
  std::vector<RecoverProgress> running;
};

struct SummaryBatchProgress {
  bool running = false;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool stopped = false;
  std::optional<std::string> message;
};

struct SummaryBatchState {
  std::uint64_t todo = 0;
  bool running = false;
  std::uint64_t total = 0;
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool stopped = false;
  std::optional<std::string> message;
};

struct UpdateState {
  UpdatePhase phase = UpdatePhase::none;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  // Not optional like its neighbours: with no address set it is written as an empty string, not as
  // null.
  std::string notes_url;
  // Unset goes out as null, which a page can tell from a real 0 per cent.
  std::optional<std::uint8_t> percent;
  std::optional<std::string> error;
  std::optional<std::string> hint;
  bool snoozed = false;
  bool restart_requested = false;
  std::optional<std::string> button;
};

// whats_new replies null when there is nothing to show.
struct WhatsNew {
  // All three are plain strings, so absence is expressed for the record as a whole and not key by
  // key.
  std::string version;
  std::string summary;
  std::string notes_url;
};

// Same index rule as the phases above: value 3, hidden, is written as the fourth string.
enum class OverlayState { recording, transcribing, done, hidden };
template <>
struct EnumNames<OverlayState> {
  static constexpr std::array<std::string_view, 4> names{"recording", "transcribing", "done",
                                                         "hidden"};
};

// The overlay payload. `note` has three states: not sent, sent as null, sent with a line.
// `resend`: the id of the kept recording that the card's "Send again" sends, in the form of a
// failed dictation only.
struct OverlayUpdate {
  // Unset members are left out of the payload altogether, so an update can carry just what
  // changed; an empty string is still sent and is not the same as unset.
  std::optional<std::string> committed;
  // The outer optional says whether the key is sent, the inner one whether it is null. Assigning
  // std::nullopt empties the outer one and drops the key; to send null, use emplace() or assign an
  // empty std::optional<std::string>.
  std::optional<std::optional<std::string>> note;
  std::optional<OverlayState> state;
  std::optional<std::string> tentative;
  // Declared last but written third: the field list fixes the key order, not the struct.
  std::optional<std::string> resend = std::nullopt;
};

// note-summary: the note and its summary's state word ("pending", "done", "none").
struct NoteSummaryUpdate {
  std::int64_t id = 0;
  // A plain string and not an enumeration, so nothing here checks the word; a misspelt state would
  // reach the pages as it is.
  std::string state;
};

// import-drag: {"count": n, "over": true} on entering, {"over": false} on leaving or dropping.
struct ImportDrag {
  // Set on entering only. Left unset, the key disappears from the payload instead of being sent as
  // null.
  std::optional<std::uint64_t> count;
  bool over = false;
};

// library-updating: the library is being brought to a new layout, `done` of `total` notes
// copied; sent once more with `finished` when it ends. The window takes no edits meanwhile.
struct LibraryUpdate {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool finished = false;
};

// Events that carry nothing have a null payload.
struct NoPayload {};

// The three windows, as a bit set.
enum Window : unsigned { kMainWindow = 1, kPillWindow = 2, kOverlayWindow = 4 };
// The values 1, 2 and 4 are separate bits, so masks combine with | and are tested with &; all
// three together give 7. A further window would need 8, the next free bit.
inline constexpr unsigned kAllWindows = kMainWindow | kPillWindow | kOverlayWindow;

// The labels the shell gives the windows.
inline constexpr std::array<std::string_view, 3> kWindowLabels{"main", "pill", "overlay"};

// An event with its payload type: the emitter writes the payload with json::write<P>.
template <class P>
struct Event {
  using Payload = P;
  // A view, not a copy: it has to refer to text that outlives the event, as the string literals
  // below do.
  std::string_view name;
  // A mask of the window bits above, not a window number: 5 would mean the main window and the
  // overlay.
  unsigned windows;
};

namespace events {
// Each constant ties a name to its payload type and its windows. Being inline, it is one object
// across all sources that include this header.
inline constexpr Event<DictationStatus> status{"status", kAllWindows};
// The payload is a bare string or null, not an object with a key.
inline constexpr Event<std::optional<std::string>> error{"error", kAllWindows};
// Reaches the pill alone, mask 2, where the general error event reaches all three windows.
inline constexpr Event<std::optional<std::string>> pill_error{"pill-error", kPillWindow};
inline constexpr Event<NoPayload> signed_out{"signed-out", kAllWindows};
inline constexpr Event<OverlayUpdate> overlay{"overlay", kOverlayWindow};
inline constexpr Event<NoPayload> settings_changed{"settings-changed", kAllWindows};
inline constexpr Event<AppearanceView> appearance_changed{"appearance-changed", kAllWindows};
inline constexpr Event<bool> tray_shown{"tray-shown", kMainWindow};
inline constexpr Event<NoPayload> show_setup{"show-setup", kAllWindows};
inline constexpr Event<NoPayload> show_settings{"show-settings", kAllWindows};
inline constexpr Event<NoPayload> history_changed{"history-changed", kAllWindows};
inline constexpr Event<NoPayload> library_changed{"library-changed", kAllWindows};
// A name of its own beside library-changed, so a page can treat the two differently; neither
// carries a payload to tell them apart.
inline constexpr Event<NoPayload> library_changed_elsewhere{"library-changed-elsewhere",
                                                            kAllWindows};
inline constexpr Event<LibraryUpdate> library_updating{"library-updating", kMainWindow};
// Goes to all windows, unlike the chunks, so a window that is not sent notes-chunk still learns
// the phase and the errors.
inline constexpr Event<NotesState> notes_state{"notes-state", kAllWindows};
inline constexpr Event<NotesLevels> notes_level{"notes-level", kAllWindows};
// Only the main window shows the running transcript and the recorded length.
inline constexpr Event<NotesChunk> notes_chunk{"notes-chunk", kMainWindow};
inline constexpr Event<NotesClock> notes_clock{"notes-clock", kMainWindow};
inline constexpr Event<NoteSummaryUpdate> note_summary{"note-summary", kAllWindows};
inline constexpr Event<RecoverProgress> recover_progress{"recover-progress", kAllWindows};
// The payload is just the number, so a page reads it directly and not as an object member.
inline constexpr Event<std::int64_t> recover_ended{"recover-ended", kAllWindows};
inline constexpr Event<ImportStatus> import_progress{"import-progress", kAllWindows};
inline constexpr Event<ImportQueue> import_added{"import-added", kAllWindows};
inline constexpr Event<std::string> import_refused{"import-refused", kAllWindows};
inline constexpr Event<ImportDrag> import_drag{"import-drag", kAllWindows};
inline constexpr Event<AskStage> ask_stage{"ask-stage", kAllWindows};
inline constexpr Event<SummaryBatchProgress> summary_batch{"summary-batch", kAllWindows};
inline constexpr Event<UpdateState> update_changed{"update-changed", kAllWindows};
inline constexpr Event<NoPayload> update_restarting{"update-restarting", kAllWindows};
}  // namespace events

// Every event by name, for the shell's emitter.
struct EventRoute {
  // The same two members as Event but without the payload type, which is what lets routes of
  // different events share one array.
  std::string_view name;
  unsigned windows;
};
// Event<P> is a different type for each payload, so the constants cannot sit in one array
// themselves. The rows copy name and mask from the constants instead of spelling them again, so
// changing an event's windows above changes its route too.
inline constexpr std::array<EventRoute, 28> kEventRoutes{{
    {events::status.name, events::status.windows},
    {events::error.name, events::error.windows},
    {events::pill_error.name, events::pill_error.windows},
    {events::signed_out.name, events::signed_out.windows},
    {events::overlay.name, events::overlay.windows},
    {events::settings_changed.name, events::settings_changed.windows},
    {events::appearance_changed.name, events::appearance_changed.windows},
    {events::show_setup.name, events::show_setup.windows},
    {events::show_settings.name, events::show_settings.windows},
    {events::history_changed.name, events::history_changed.windows},
    {events::library_changed.name, events::library_changed.windows},
    {events::library_changed_elsewhere.name, events::library_changed_elsewhere.windows},
    {events::library_updating.name, events::library_updating.windows},
    {events::notes_state.name, events::notes_state.windows},
    {events::notes_level.name, events::notes_level.windows},
    {events::notes_chunk.name, events::notes_chunk.windows},
    {events::notes_clock.name, events::notes_clock.windows},
    {events::note_summary.name, events::note_summary.windows},
    {events::recover_progress.name, events::recover_progress.windows},
    {events::recover_ended.name, events::recover_ended.windows},
    {events::import_progress.name, events::import_progress.windows},
    {events::import_added.name, events::import_added.windows},
    {events::import_refused.name, events::import_refused.windows},
    {events::import_drag.name, events::import_drag.windows},
    {events::ask_stage.name, events::ask_stage.windows},
    {events::summary_batch.name, events::summary_batch.windows},
    {events::update_changed.name, events::update_changed.windows},
    {events::update_restarting.name, events::update_restarting.windows},
}};

// The windows an event goes to; 0 for a name that is not an event.
constexpr unsigned event_windows(std::string_view name) {
  // A plain scan with exact comparison, cheap for a table this short and usable in constant
  // expressions: event_windows("overlay") is 4 and event_windows("Overlay") is 0.
  for (const auto& e : kEventRoutes)
    if (e.name == name) return e.windows;
  // An empty mask has no window bit set, so a caller that tests the bits one by one sends nothing.
  return 0;
}

// The payload text of one emission.
template <class P>
std::string event_payload(const Event<P>&, const P& payload) {
  // The event argument serves only to fix P. Both parameters deduce it, so the payload must have
  // exactly the declared type: for events::error, a std::string has to be wrapped in
  // std::optional<std::string> first, or the call does not compile.
  return json::write(payload);
}

}  // namespace vesko

namespace vesko::json {

// Only writing is defined, since these events go out to the pages and are not read back; trying to
// read a NoPayload would not compile.
template <>
struct Codec<NoPayload> {
  static void write(Writer& w, NoPayload) { w.null(); }
};

// Needed for UpdateState::percent. Widening to 64 bits makes the byte come out as a number, so 42
// is written as 42 and not as the character with that code.
template <>
struct Codec<std::uint8_t> {
  static void write(Writer& w, std::uint8_t v) { w.u64(v); }
};

template <>
struct Fields<NotesState> {
  static constexpr std::string_view name = "NotesState";
  // The tuple, not the struct, decides which keys are written and in what order. Entries are req
  // even for optional members, so an unset `error` still appears as null; a member left out of
  // this list would silently never reach the pages.
  static constexpr auto list = std::tuple{req("phase", &NotesState::phase),
                                          req("title", &NotesState::title),
                                          req("started_ms", &NotesState::started_ms),
                                          req("seconds", &NotesState::seconds),
                                          req("max_seconds", &NotesState::max_seconds),
                                          req("chunks", &NotesState::chunks),
                                          req("waiting", &NotesState::waiting),
                                          req("error", &NotesState::error),
                                          req("skipped", &NotesState::skipped),
                                          req("write_error", &NotesState::write_error),
                                          req("notice", &NotesState::notice),
                                          req("segments", &NotesState::segments),
                                          req("summary", &NotesState::summary),
                                          req("transcript_path", &NotesState::transcript_path),
                                          req("note_id", &NotesState::note_id),
                                          req("audio_path", &NotesState::audio_path),
                                          req("keep_audio", &NotesState::keep_audio),
                                          req("bookmarks", &NotesState::bookmarks)};
};

template <>
struct Fields<NotesLevels> {
  static constexpr std::string_view name = "NotesLevels";
  // The keys match those in NotesClock, so a page can read the levels the same way from either
  // event.
  static constexpr auto list =
      std::tuple{req("mic", &NotesLevels::mic), req("computer", &NotesLevels::computer)};
};

template <>
struct Fields<NotesClock> {
  static constexpr std::string_view name = "NotesClock";
  static constexpr auto list =
      std::tuple{req("seconds", &NotesClock::seconds), req("mic", &NotesClock::mic),
                 req("computer", &NotesClock::computer)};
};

template <>
struct Fields<ImportItem> {
  static constexpr std::string_view name = "ImportItem";
  // `stage` is an enumeration and goes out as its string, which requires an EnumNames
  // specialisation for ImportStage to be visible here.
  static constexpr auto list =
      std::tuple{req("name", &ImportItem::name), req("stage", &ImportItem::stage),
                 req("done_secs", &ImportItem::done_secs),
                 req("total_secs", &ImportItem::total_secs), req("note_id", &ImportItem::note_id)};
};

template <>
struct Fields<ImportResult> {
  static constexpr std::string_view name = "ImportResult";
  static constexpr auto list =
      std::tuple{req("name", &ImportResult::name), req("result", &ImportResult::result),
                 req("message", &ImportResult::message), req("note_id", &ImportResult::note_id)};
};

template <>
struct Fields<ImportStatus> {
  static constexpr std::string_view name = "ImportStatus";
  // `current` and `results` nest other records, whose own field lists shape the inner objects; a
  // change to ImportItem's list therefore also changes import-progress.
  static constexpr auto list = std::tuple{
      req("running", &ImportStatus::running), req("paused", &ImportStatus::paused),
      req("total", &ImportStatus::total),     req("done", &ImportStatus::done),
      req("current", &ImportStatus::current), req("summaries_left", &ImportStatus::summaries_left),
      req("results", &ImportStatus::results), req("cancelled", &ImportStatus::cancelled)};
};

template <>
struct Fields<ImportFile> {
  static constexpr std::string_view name = "ImportFile";
  static constexpr auto list =
      std::tuple{req("path", &ImportFile::path), req("name", &ImportFile::name),
                 req("seconds", &ImportFile::seconds)};
};

template <>
struct Fields<SkippedFile> {
  static constexpr std::string_view name = "SkippedFile";
  static constexpr auto list =
      std::tuple{req("name", &SkippedFile::name), req("why", &SkippedFile::why)};
};

template <>
struct Fields<ImportQueue> {
  static constexpr std::string_view name = "ImportQueue";
  // The key and the member differ here: `long` is a C++ keyword, so the member carries an
  // underscore that must not leak into the JSON.
  static constexpr auto list =
      std::tuple{req("queued", &ImportQueue::queued), req("long", &ImportQueue::long_),
                 req("skipped", &ImportQueue::skipped)};
};

template <>
struct Fields<RecoverProgress> {
  static constexpr std::string_view name = "RecoverProgress";
  static constexpr auto list = std::tuple{req("note_id", &RecoverProgress::note_id),
                                          req("stage", &RecoverProgress::stage),
                                          req("done_secs", &RecoverProgress::done_secs),
                                          req("total_secs", &RecoverProgress::total_secs),
                                          req("waiting", &RecoverProgress::waiting),
                                          req("paused", &RecoverProgress::paused)};
};

template <>
struct Fields<RecoverIds> {
  static constexpr std::string_view name = "RecoverIds";
  // An empty result is written as two empty lists, not as null, so a page can loop over both
  // without a check.
  static constexpr auto list =
      std::tuple{req("ids", &RecoverIds::ids), req("running", &RecoverIds::running)};
};

template <>
struct Fields<SummaryBatchProgress> {
  static constexpr std::string_view name = "SummaryBatchProgress";
  // Written flat with all seven keys each time, so a page can replace its earlier counters instead
  // of adding to them.
  static constexpr auto list = std::tuple{req("running", &SummaryBatchProgress::running),
                                          req("total", &SummaryBatchProgress::total),
                                          req("written", &SummaryBatchProgress::written),
                                          req("failed", &SummaryBatchProgress::failed),
                                          req("skipped", &SummaryBatchProgress::skipped),
                                          req("stopped", &SummaryBatchProgress::stopped),
                                          req("message", &SummaryBatchProgress::message)};
};

template <>
struct Fields<SummaryBatchState> {
  static constexpr std::string_view name = "SummaryBatchState";
  static constexpr auto list = std::tuple{
      req("todo", &SummaryBatchState::todo),       req("running", &SummaryBatchState::running),
      req("total", &SummaryBatchState::total),     req("written", &SummaryBatchState::written),
      req("failed", &SummaryBatchState::failed),   req("skipped", &SummaryBatchState::skipped),
      req("stopped", &SummaryBatchState::stopped), req("message", &SummaryBatchState::message)};
};

template <>
struct Fields<UpdateState> {
  static constexpr std::string_view name = "UpdateState";
  // `percent` goes through the std::uint8_t codec above, which must stay ahead of the first use of
  // this record.
  static constexpr auto list = std::tuple{req("phase", &UpdateState::phase),
                                          req("version", &UpdateState::version),
                                          req("notes", &UpdateState::notes),
                                          req("notes_url", &UpdateState::notes_url),
                                          req("percent", &UpdateState::percent),
                                          req("error", &UpdateState::error),
                                          req("hint", &UpdateState::hint),
                                          req("snoozed", &UpdateState::snoozed),
                                          req("restart_requested", &UpdateState::restart_requested),
                                          req("button", &UpdateState::button)};
};

template <>
struct Fields<WhatsNew> {
  static constexpr std::string_view name = "WhatsNew";
  static constexpr auto list =
      std::tuple{req("version", &WhatsNew::version), req("summary", &WhatsNew::summary),
                 req("notes_url", &WhatsNew::notes_url)};
};

template <>
struct Fields<OverlayUpdate> {
  static constexpr std::string_view name = "OverlayUpdate";
  // The keys stand in byte order, c, n, r, s, t, and a new one has to be placed to keep it.
  // is_unset takes the type inside the member's outer optional; for `note` that is itself an
  // optional, so only the outer level decides whether the key is dropped and a set but empty inner
  // one is written as null.
  static constexpr auto list =
      std::tuple{opt("committed", &OverlayUpdate::committed).omit_if(&is_unset<std::string>),
                 opt("note", &OverlayUpdate::note).omit_if(&is_unset<std::optional<std::string>>),
                 opt("resend", &OverlayUpdate::resend).omit_if(&is_unset<std::string>),
                 opt("state", &OverlayUpdate::state).omit_if(&is_unset<OverlayState>),
                 opt("tentative", &OverlayUpdate::tentative).omit_if(&is_unset<std::string>)};
};

template <>
struct Fields<NoteSummaryUpdate> {
  static constexpr std::string_view name = "NoteSummaryUpdate";
  // Both keys are req and so always present; `id` before `state` is also their byte order.
  static constexpr auto list =
      std::tuple{req("id", &NoteSummaryUpdate::id), req("state", &NoteSummaryUpdate::state)};
};

template <>
struct Fields<LibraryUpdate> {
  static constexpr std::string_view name = "LibraryUpdate";
  // The closing message has the same shape as the progress ones, so `finished` is what tells the
  // end; `done` reaching `total` should not be taken for it.
  static constexpr auto list =
      std::tuple{req("done", &LibraryUpdate::done), req("total", &LibraryUpdate::total),
                 req("finished", &LibraryUpdate::finished)};
};

template <>
struct Fields<ImportDrag> {
  static constexpr std::string_view name = "ImportDrag";
  // Without omit_if an unset count would be written as null. `over` has no such rule, so false is
  // sent explicitly and a page can rely on the key being there.
  static constexpr auto list =
      std::tuple{opt("count", &ImportDrag::count).omit_if(&is_unset<std::uint64_t>),
                 req("over", &ImportDrag::over)};
};

}  // namespace vesko::json

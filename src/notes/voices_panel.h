// What the voices panel and a note's speaker chips do with the stored voices: list the people
// known by voice, confirm a recognized name, dismiss a suggestion, forget a person, switch
// recognition on and off; and the sweeper that deletes, once a day, the voices nobody named
// within a week. Each body is blocking store work for the blocking pool or the sweeper thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "records/replies.h"
#include "records/rows.h"
#include "shell/emitter.h"
#include "store/history.h"

namespace vesko::notes {

inline constexpr std::string_view kVoiceNotKeptText =
    "That voice isn't kept any more, so there's nothing to keep.";
inline constexpr std::string_view kVoiceNoteGoneText = "That note doesn't exist any more.";

inline constexpr std::int64_t kSweepEveryMs = 86'400'000;
inline constexpr std::chrono::seconds kSweeperWake{3'600};

// One person per name (letter case ignored), written as the newest voiceprint writes it, in
// the order of the lower-cased names. Empty, and no file made, before the database exists.
Result<std::vector<Person>> list_named_voices(store::History& history);

// The recognized speaker's rows become voiceprints of its name; the note as it is now. Refused
// with kVoiceNotKeptText when there was no such row.
Result<Note> voices_confirm(store::History& history, std::int64_t note_id,
                            const std::string& speaker);

// Clears the speaker's suggestion; the note as it is now.
Result<Note> voices_dismiss(store::History& history, std::int64_t note_id,
                            const std::string& speaker);

// Deletes every row showing the name and clears it as a suggestion, letter case ignored.
Status voices_forget_body(store::History& history, const std::string& name);

// Every row; nothing, and no file made, before the database exists.
Status delete_all_voices(store::History& history);

// Writes the setting through `set_setting` and, when switching off, deletes every voice; both
// under the lock that voice saves take, so no voice lands after recognition went off.
Status set_voice_recognition(store::History& history,
                             const std::function<Status(bool)>& set_setting, bool enabled);

// Deletes the rows that are not voiceprints and were kept more than a week before `now_ms`;
// the number deleted.
Result<std::uint64_t> sweep_unnamed_voices(store::History& history, std::int64_t now_ms);

// The sweeper's rule: the first wake sweeps, and later ones once a day has passed since the
// last sweep or the clock went back.
class VoiceSweeper {
 public:
  VoiceSweeper(store::History& history, shell::Emitter& emitter);
  // One wake at wall-clock time `now_ms`: sweeps when it is due. True when it swept.
  bool wake(std::int64_t now_ms);

 private:
  store::History& history_;
  shell::Emitter& emitter_;
  std::optional<std::int64_t> last_;
};

// Starts the sweeper: a wake at once and then every hour, each on the blocking pool.
void spawn_voice_sweeper(store::History& history, shell::Emitter& emitter);

}  // namespace vesko::notes

// Speaker voices: the voice vector the service returns for each speaker of a finished note,
// kept in note_voices; a speaker the user names becomes a voiceprint of that name, and the
// speakers of later notes are compared with those voiceprints. A close, unambiguous match
// names the speaker at once; a weaker one is only offered as a suggestion.
//
// This file owns every statement on note_voices except the reads a note load makes (the store
// keeps those). The functions taking a connection run inside the caller's store lock, and
// those that write inside the caller's immediate transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "notes/session.h"
#include "records/service.h"
#include "records/summary.h"
#include "store/history.h"
#include "store/sql.h"

namespace vesko::notes {

inline constexpr std::string_view kVoicesTarget = "vesko_lib::voices";

inline constexpr double kMinVoiceSeconds = 8.0;
inline constexpr float kRecognizeDistance = 0.3f;
inline constexpr float kRecognizeMargin = 0.08f;
inline constexpr float kSuggestDistance = 0.45f;
inline constexpr std::int64_t kVoiceprintsPerName = 5;
inline constexpr std::int64_t kUnnamedKeepMs = 604'800'000;  // seven days

// One voiceprint: the name the user gave and its vector.
struct Voiceprint {
  std::string name;
  std::vector<float> embedding;
};

// "Speaker " followed by one or more ASCII digits and nothing else: a label the service gave.
bool is_server_label(std::string_view text);

// The vector at unit length; none when it is empty, all zero, or holds a component (or has a
// length) that is infinite or not a number.
std::optional<std::vector<float>> normalize_embedding(const std::vector<float>& v);

// The matches of a note's voices against the voiceprints: first the recognized speakers (each
// name given to one speaker at most, the closest first), then the suggestions in voice order.
std::vector<VoiceMatch> match_voices(const std::vector<Voiceprint>& voiceprints,
                                     const std::vector<SpeakerVoice>& voices);

// Gives the recognized names to the segments' speakers and, when there is one, the summary.
void apply_recognized_names(const std::vector<VoiceMatch>& matches, std::vector<Segment>& segments,
                            std::optional<NoteSummary>* summary);

// Every voiceprint, newest first, leaving out those of `excluded` when given.
Result<std::vector<Voiceprint>> read_voiceprints(sqlite3* db, std::optional<std::int64_t> excluded);

// Replaces the note's rows by one per usable voice (long enough, usable vector), named and
// suggested as the matches say.
Status store_note_voices(sqlite3* db, std::int64_t note_id, const std::vector<SpeakerVoice>& voices,
                         const std::vector<VoiceMatch>& matches, std::int64_t kept_ms);

// A speaker of the note renamed: its rows take the new name and, unless the name is a service
// label, become voiceprints of it. True when the cap on voiceprints deleted rows.
Result<bool> rename_note_voice(sqlite3* db, std::int64_t note_id, const std::string& from,
                               const std::string& to, std::int64_t now_ms);

// Keeps the five newest voiceprints of the name (letter case ignored); the rows deleted.
Result<std::int64_t> prune_voiceprints(sqlite3* db, const std::string& name);

// The note's voices matched against the voiceprints of every other note. Reads nothing, and
// creates no database, when there are no voices or no database file yet.
Result<std::vector<VoiceMatch>> recognize_note_voices(store::History& history,
                                                      const std::vector<SpeakerVoice>& voices,
                                                      std::optional<std::int64_t> note_id);

// Stores the note's voices with their matches while `recognition_on` says so, under the lock
// that the recognition switch also holds.
Status keep_note_voices(store::History& history, std::int64_t note_id,
                        const std::vector<SpeakerVoice>& voices,
                        const std::vector<VoiceMatch>& matches,
                        const std::function<bool()>& recognition_on);

}  // namespace vesko::notes

/*
 * Recognizes a note's speakers by comparing their voice embeddings with voices that were named in
 * other notes. Embeddings are scaled to length 1, so one minus the dot product serves as the
 * distance, and match_voices turns distances into a firm name or just a suggestion. Firm names go
 * into the segments and the summary, and the voices are stored with the note. A stored voice
 * becomes a voiceprint for later notes once rename_note_voice sets its named_ms; read_voiceprints
 * picks only such rows, and pruning limits how many each name keeps.
 */
#include "notes/voices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include "store/library.h"
#include "store/note_edits.h"
#include "store/rows.h"

namespace vesko::notes {

namespace {

// IEEE-754 totalOrder as an unsigned key, so sorting never meets an unordered pair.
std::uint32_t total_order_key(float f) {
  // Negative values have all bits flipped and the rest get the top bit set, which makes integer
  // order follow float order. -1.0 becomes 0x407FFFFF, 0.0 becomes 0x80000000 and 1.0 becomes
  // 0xBF800000; a positive NaN lands above infinity.
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits & 0x8000'0000u) ? ~bits : (bits | 0x8000'0000u);
}

// Four bytes per float, lowest first whatever the machine's byte order, so 1.0 is stored as 00 00
// 80 3F. floats_of reads the same layout and must change together with this.
std::string blob_of(const std::vector<float>& v) {
  std::string out;
  out.reserve(v.size() * 4);
  for (float f : v) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
  return out;
}

std::vector<float> floats_of(const unsigned char* data, int bytes) {
  std::vector<float> out;
  if (!data || bytes <= 0) return out;
  const int n = bytes / 4;  // a partial float at the end is ignored
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::uint32_t bits = 0;
    // The bytes are unsigned, so values above 0x7F don't smear sign bits over the higher bytes.
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(data[4 * i + b]) << (8 * b);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

// Matching and storing both ask this, so a voice that is too short to match isn't stored either.
bool usable_voice(const SpeakerVoice& v) {
  return v.seconds >= kMinVoiceSeconds;
}

// The name is borrowed from the caller's voiceprints and must not outlive them.
struct Candidate {
  float d = 0;
  const std::string* name = nullptr;
};

bool candidate_before(const Candidate& a, const Candidate& b) {
  const auto ka = total_order_key(a.d), kb = total_order_key(b.d);
  if (ka != kb) return ka < kb;
  return *a.name < *b.name;  // std::string compares bytes as unsigned char
}

}  // namespace

// At least one digit is required after the prefix: "Speaker 12" passes, "Speaker " and "Speaker
// 1a" don't.
bool is_server_label(std::string_view text) {
  constexpr std::string_view prefix = "Speaker ";
  if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(text.begin() + prefix.size(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::vector<float>> normalize_embedding(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  const float n = std::sqrt(s);
  // Written as a negation so that NaN fails along with zero, which covers an empty vector too.
  // Large values can fail as well: 1e20 squared overflows a float to infinity. A vector like [3,
  // 4] has n = 5 and becomes [0.6, 0.8].
  if (!(s > 0) || !std::isfinite(n)) return std::nullopt;
  if (std::any_of(v.begin(), v.end(), [](float x) { return !std::isfinite(x); }))
    return std::nullopt;
  std::vector<float> out;
  out.reserve(v.size());
  for (float x : v) out.push_back(x / n);
  return out;
}

std::vector<VoiceMatch> match_voices(const std::vector<Voiceprint>& voiceprints,
                                     const std::vector<SpeakerVoice>& voices) {
  struct Print {
    const std::string* name;
    std::vector<float> unit;
  };
  std::vector<Print> prints;
  for (const auto& p : voiceprints)
    if (auto unit = normalize_embedding(p.embedding)) prints.push_back({&p.name, std::move(*unit)});

  struct Considered {
    const std::string* label;
    std::vector<Candidate> candidates;
  };
  std::vector<Considered> considered;
  for (const auto& voice : voices) {
    if (!usable_voice(voice)) continue;
    auto u = normalize_embedding(voice.embedding);
    if (!u) continue;
    std::vector<Candidate> best;  // one per name, its smallest distance
    for (const auto& p : prints) {
      // Embeddings of different lengths can't be compared, so such a print is no candidate for
      // this voice.
      if (p.unit.size() != u->size()) continue;
      float dot = 0;
      for (std::size_t i = 0; i < u->size(); ++i) dot += (*u)[i] * p.unit[i];
      // About 0 for the same direction, 1 for unrelated ones and 2 for opposite ones; [0.6, 0.8]
      // against [1, 0] gives 0.4.
      const float d = 1.0f - dot;
      // Keeping one entry per name matters for the margin test below: two prints of one person
      // would otherwise be each other's close rival and block the recognition.
      auto same = std::find_if(best.begin(), best.end(),
                               [&](const Candidate& c) { return *c.name == *p.name; });
      if (same == best.end()) {
        best.push_back({d, p.name});
      } else if (total_order_key(d) < total_order_key(same->d)) {
        same->d = d;
      }
    }
    std::sort(best.begin(), best.end(), candidate_before);
    considered.push_back({&voice.speaker, std::move(best)});
  }

  struct Confident {
    float d;
    const std::string* label;
    const std::string* name;
  };
  std::vector<Confident> confident;
  for (const auto& c : considered) {
    if (c.candidates.empty()) continue;
    const Candidate& first = c.candidates.front();
    if (!(first.d < kRecognizeDistance)) continue;
    // The best name must also lead the runner-up by the margin; a sole candidate has no rival to
    // beat. The negated comparisons turn a NaN distance into a rejection.
    if (c.candidates.size() > 1 && !(c.candidates[1].d - first.d >= kRecognizeMargin)) continue;
    confident.push_back({first.d, c.label, first.name});
  }
  // Closest first, so when two voices claim one name the better match gets it. The label breaks
  // ties and keeps the result independent of the input order.
  std::sort(confident.begin(), confident.end(), [](const Confident& a, const Confident& b) {
    const auto ka = total_order_key(a.d), kb = total_order_key(b.d);
    if (ka != kb) return ka < kb;
    return *a.label < *b.label;
  });

  std::vector<VoiceMatch> out;
  std::set<std::string> taken_names, taken_labels;
  for (const auto& c : confident) {
    // The losing voice isn't moved on to its second choice. The pass below finds the name taken
    // and makes no suggestion for it either.
    if (taken_names.count(*c.name)) continue;
    taken_names.insert(*c.name);
    taken_labels.insert(*c.label);
    out.push_back({*c.label, *c.name, std::nullopt});
  }
  // Suggestions don't reserve a name, so two voices may be offered the same one.
  for (const auto& c : considered) {
    if (taken_labels.count(*c.label) || c.candidates.empty()) continue;
    const Candidate& first = c.candidates.front();
    if (!(first.d < kSuggestDistance) || taken_names.count(*first.name)) continue;
    out.push_back({*c.label, std::nullopt, *first.name});
  }
  return out;
}

void apply_recognized_names(const std::vector<VoiceMatch>& matches, std::vector<Segment>& segments,
                            std::optional<NoteSummary>* summary) {
  store::Renames pairs;
  // Suggestions are left out here; only firm names may change the text.
  for (const auto& m : matches)
    if (m.name) pairs.emplace_back(m.speaker, *m.name);
  if (pairs.empty()) return;
  for (auto& s : segments) {
    if (!s.speaker) continue;
    for (const auto& [label, name] : pairs) {
      if (*s.speaker == label) {
        s.speaker = name;
        // Stopping at the first hit keeps a segment from being renamed twice, should a new name
        // equal a later label.
        break;
      }
    }
  }
  if (summary && *summary) store::rename_speaker_in_summary(**summary, pairs);
}

Result<std::vector<Voiceprint>> read_voiceprints(sqlite3* db,
                                                 std::optional<std::int64_t> excluded) {
  // IS NOT treats NULL as a value, so binding NULL excludes no note. With <> the comparison itself
  // would be NULL and no row would come back.
  store::Stmt s(db,
                "SELECT speaker, embedding FROM note_voices\n"
                "         WHERE named_ms IS NOT NULL AND note_id IS NOT ?1\n"
                "         ORDER BY named_ms DESC, id DESC");
  if (!s.ok()) return err(s.error());
  if (excluded) {
    s.bind(*excluded);
  } else {
    s.bind_null();
  }
  return store::read_rows<Voiceprint>(s, [](store::Stmt& r) -> Result<Voiceprint> {
    STORE_TRY(name, r.text(0));
    // SQLite owns this memory only until the statement moves on, so floats_of copies it within the
    // callback.
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(r.raw(), 1));
    const int bytes = sqlite3_column_bytes(r.raw(), 1);
    return Voiceprint{std::move(name), floats_of(data, bytes)};
  });
}

// Replaces the note's whole set, so an empty list just clears it. No transaction is opened here:
// if an insert fails, undoing the delete is up to the caller.
Status store_note_voices(sqlite3* db, std::int64_t note_id, const std::vector<SpeakerVoice>& voices,
                         const std::vector<VoiceMatch>& matches, std::int64_t kept_ms) {
  STORE_CHECK(store::run(db, "DELETE FROM note_voices WHERE note_id = ?1", note_id));
  for (const auto& voice : voices) {
    if (!usable_voice(voice)) continue;
    auto unit = normalize_embedding(voice.embedding);
    if (!unit) continue;
    const VoiceMatch* match = nullptr;
    for (const auto& m : matches) {
      if (m.speaker == voice.speaker) {
        match = &m;
        break;
      }
    }
    // A recognized voice is stored under its name with the server's label beside it. The insert
    // sets no named_ms, so recognition by itself doesn't make a new voiceprint.
    const bool recognized = match && match->name;
    std::optional<std::string> suggestion;
    if (match && !recognized) suggestion = match->suggestion;
    store::Stmt s(db,
                  "INSERT INTO note_voices (note_id, speaker, label, seconds, embedding, "
                  "recognized,\n"
                  "                                      suggestion, kept_ms)\n"
                  "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!s.ok()) return err(s.error());
    const std::string blob = blob_of(*unit);
    s.bind(note_id).bind(recognized ? *match->name : voice.speaker).bind(voice.speaker);
    // The null holds the fifth place so that the binds after it land on ?6 to ?8.
    s.bind(voice.seconds).bind_null();  // ?5 is bound as a blob below
    s.bind(static_cast<std::int64_t>(recognized ? 1 : 0)).bind(suggestion).bind(kept_ms);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so blob need not outlive the
    // call.
    if (sqlite3_bind_blob(s.raw(), 5, blob.data(), static_cast<int>(blob.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      return err(store::db_error(db));
    STORE_CHECK(s.run());
  }
  return {};
}

Result<bool> rename_note_voice(sqlite3* db, std::int64_t note_id, const std::string& from,
                               const std::string& to, std::int64_t now_ms) {
  // Going back to a server label clears named_ms, and the row stops serving as a voiceprint.
  const bool label = is_server_label(to);
  store::Stmt s(db,
                "UPDATE note_voices SET speaker = ?1, named_ms = ?2, recognized = 0, "
                "suggestion = NULL\n"
                "         WHERE note_id = ?3 AND speaker = ?4");
  if (!s.ok()) return err(s.error());
  s.bind(to);
  if (label) {
    s.bind_null();
  } else {
    s.bind(now_ms);
  }
  s.bind(note_id).bind(from);
  STORE_CHECK(s.run());
  // The change count must be read before another statement replaces it. True is returned only when
  // older voiceprints of the name were dropped.
  if (sqlite3_changes(db) == 0 || label) return false;
  STORE_TRY(pruned, prune_voiceprints(db, to));
  return pruned > 0;
}

// Newest first, the OFFSET skips the rows to keep, and LIMIT -1 takes all the rest. If the limit
// were 5 and a name had 7 rows, the 2 oldest would go.
Result<std::int64_t> prune_voiceprints(sqlite3* db, const std::string& name) {
  STORE_CHECK(store::run(db,
                         "DELETE FROM note_voices WHERE id IN (\n"
                         "             SELECT id FROM note_voices WHERE ulower(speaker) = "
                         "ulower(?1) AND named_ms IS NOT NULL\n"
                         "             ORDER BY named_ms DESC, id DESC LIMIT -1 OFFSET ?2)",
                         name, kVoiceprintsPerName));
  return static_cast<std::int64_t>(sqlite3_changes(db));
}

Result<std::vector<VoiceMatch>> recognize_note_voices(store::History& history,
                                                      const std::vector<SpeakerVoice>& voices,
                                                      std::optional<std::int64_t> note_id) {
  // With no voices or no history file there is nothing to compare, so the history isn't queried.
  if (voices.empty() || !history.file_exists()) return std::vector<VoiceMatch>{};
  auto prints =
      history.run([&](store::Connection& c) { return read_voiceprints(c.get(), note_id); });
  if (!prints) return err(std::move(prints).error());
  return match_voices(*prints, voices);
}

Status keep_note_voices(store::History& history, std::int64_t note_id,
                        const std::vector<SpeakerVoice>& voices,
                        const std::vector<VoiceMatch>& matches,
                        const std::function<bool()>& recognition_on) {
  // The id and kept_ms used for the rows are those save_note_voices passes in, and recognition_on
  // is handed over without being asked here.
  return store::save_note_voices(history, note_id, recognition_on,
                                 [&](sqlite3* db, std::int64_t id, std::int64_t kept_ms) {
                                   return store_note_voices(db, id, voices, matches, kept_ms);
                                 });
}

}  // namespace vesko::notes

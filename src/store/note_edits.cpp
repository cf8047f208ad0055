// Rewrites, user edits, speaker renames, voice saves and summary writes of existing notes.
#include "store/note_edits.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "store/bookmarks.h"
#include "store/kept_turns.h"
#include "store/text_rules.h"
#include "store/todos.h"
#include "store/voices.h"

namespace vesko::store {

std::int64_t now_ms_or_zero() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The mutex is made on the first call, which C++ runs once even when several threads arrive
// together, so its use doesn't depend on the start-up order of globals.
std::mutex& voices_lock() {
  static std::mutex m;
  return m;
}

Result<std::optional<Note>> update_note(History& h, std::int64_t id, const NoteChange& change) {
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, id, [&](Note n) -> Result<std::optional<Note>> {
      // `change` may set any field, but one missing from the UPDATE below shows only in the
      // returned note, not in the row.
      change(n);
      normalize_note(n);
      STORE_CHECK(run(db,
                      "UPDATE notes SET title = ?1, seconds = ?2, segments = ?3, my_notes = ?4, "
                      "tags = ?5, audio_path = ?6, transcript_path = ?7, error = ?8, "
                      "summary = ?9, bookmarks = ?10, state = ?11 WHERE id = ?12",
                      n.title, n.seconds, transcript_column(n), n.my_notes, write_strings(n.tags),
                      n.audio_path, n.transcript_path, n.error, summary_json(n.summary),
                      bookmarks_json(n.bookmarks), std::string(to_string(n.state)), id));
      // Part of the same transaction: when the index can't be written, the row change rolls back
      // too, so search never disagrees with the note.
      STORE_CHECK(reindex_note(db, n));
      return std::optional<Note>(std::move(n));
    });
  });
}

namespace {

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The steps build on each other: with stored tags a and b, a patch that adds c and removes a
// leaves b and c, and a `tags` list in the same patch replaces the stored ones before either step.
void apply_patch(Note& n, const NotePatch& p) {
  // Trimmed before it is cut, so leading spaces don't use up the limit: three spaces and then 200
  // characters keep all 200.
  if (p.title) n.title = std::string(first_chars(trim_white_space(*p.title), kMaxTitleChars));
  if (p.myNotes) n.my_notes = std::string(first_chars(*p.myNotes, kMaxMyNotesChars));
  if (p.tags) n.tags = normalize_tags(*p.tags);
  if (p.addTags) {
    std::vector<std::string> all = n.tags;
    all.insert(all.end(), p.addTags->begin(), p.addTags->end());
    n.tags = normalize_tags(all);
  }
  if (p.removeTags) {
    // Normalised like the stored tags, because the comparison below is exact.
    auto gone = normalize_tags(*p.removeTags);
    std::erase_if(n.tags, [&](const std::string& t) { return contains(gone, t); });
  }
  // The list can only narrow the stored suggestions: with x and y stored, a patch of y and z
  // leaves y alone. An empty list clears them; without a summary the member has no effect.
  if (p.suggestedTags && n.summary) {
    auto open = normalize_tags(*p.suggestedTags);
    std::erase_if(n.summary->suggested_tags,
                  [&](const std::string& t) { return !contains(open, t); });
  }
  // Needed even when the patch has no suggestions: a tag just added must leave the suggested ones.
  prune_suggested_tags(n);
}

}  // namespace

Result<std::optional<Note>> patch_note(History& h, std::int64_t id, const NotePatch& patch) {
  // Checked before the store is touched. removeTags and suggestedTags are not checked, since they
  // can only take tags away.
  for (const auto* tags : {&patch.tags, &patch.addTags})
    if (*tags)
      if (auto problem = tags_problem(**tags)) return err(std::move(*problem));
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, id, [&](Note n) -> Result<std::optional<Note>> {
      apply_patch(n, patch);
      STORE_CHECK(run(db,
                      "UPDATE notes SET title = ?1, my_notes = ?2, tags = ?3, summary = ?4 "
                      "WHERE id = ?5",
                      n.title, n.my_notes, write_strings(n.tags), summary_json(n.summary), id));
      STORE_CHECK(reindex_note(db, n));
      return std::optional<Note>(std::move(n));
    });
  });
}

Result<std::optional<Note>> rename_note_speaker(History& h, std::int64_t id,
                                                const std::string& from, const std::string& to,
                                                const VoiceRename& rename_voice) {
  bool voices_deleted = false;
  auto result = h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, id, [&](Note n) -> Result<std::optional<Note>> {
      const Renames pair{{from, to}};
      // Speakers are compared whole, while summary and title are searched for the name as a word:
      // Ann to Eva turns "Ann's plan" into "Eva's plan" and leaves "Annex". If `to` already speaks
      // in this note, the two become one speaker and can't be separated by renaming back.
      for (auto& s : n.segments)
        if (s.speaker && *s.speaker == from) s.speaker = to;
      // The old wording is kept because carry_todo_ticks needs both versions of the action items
      // to move the ticks.
      std::optional<NoteSummary> before = n.summary;
      if (n.summary) rename_speaker_in_summary(*n.summary, pair);
      n.title = replace_whole_words(n.title, pair);
      // An empty function leaves the voice rows alone; a failing one undoes the whole rename.
      if (rename_voice) {
        STORE_TRY(deleted, rename_voice(db, id, from, to, now_ms_or_zero()));
        voices_deleted = deleted;
      }
      STORE_CHECK(run(db, "UPDATE notes SET segments = ?1, summary = ?2, title = ?3 WHERE id = ?4",
                      transcript_column(n), summary_json(n.summary), n.title, id));
      STORE_CHECK(reindex_note(db, n));
      if (before && n.summary)
        STORE_CHECK(carry_todo_ticks(db, id, before->action_items, n.summary->action_items));
      // Read after the ticks have moved, so the returned to-dos show them under the new wording.
      STORE_CHECK(load_note_todos(db, n));
      STORE_TRY(voices, read_note_voices(db, id));
      n.voices = std::move(voices);
      return std::optional<Note>(std::move(n));
    });
  });
  // The flag alone isn't enough: a step after the voice rename may have failed, and the rollback
  // then brought the voice rows back.
  if (result && voices_deleted) h.checkpoint_after_commit("renaming a speaker");
  return result;
}

Status save_note_voices(History& h, std::int64_t id, const std::function<bool()>& recognition_on,
                        const VoiceStore& store) {
  std::lock_guard<std::mutex> voices(voices_lock());
  // Asked with the lock held: a switch-off between an earlier check and the save would leave
  // voices behind. An empty function counts as off.
  if (!recognition_on || !recognition_on()) return {};
  STORE_CHECK(h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return immediate(db, [&]() -> Status {
      STORE_TRY(exists, query_exists(db, "SELECT 1 FROM notes WHERE id = ?1", id));
      // The note may have been deleted meanwhile. That is no error, but rows stored now could pass
      // to a later note given the same id.
      if (!exists || !store) return {};
      return store(db, id, now_ms_or_zero());
    });
  }));
  h.checkpoint_after_commit("saving a note's voices");
  return {};
}

bool transcript_matches(const std::vector<Segment>& now, const std::vector<Segment>& summarized) {
  if (now.size() != summarized.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto& a = now[i];
    const auto& b = summarized[i];
    // A start or end that is not a number compares unequal to everything, itself included.
    if (a.text != b.text || !(a.start == b.start) || !(a.end == b.end)) return false;
  }
  return true;
}

namespace {

// A summary holding only white space counts as none, so it may be overwritten.
bool has_summary_text(const Note& n) {
  return n.summary && !trim_white_space(n.summary->summary).empty();
}

}  // namespace

Result<std::optional<Note>> store_summary_if_pending(History& h, std::int64_t id,
                                                     const std::string& server_id,
                                                     const NoteSummary& summary,
                                                     const std::vector<Segment>& summarized) {
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, id, [&](Note n) -> Result<std::optional<Note>> {
      // The loaded note knows only that a summary is awaited, not which one, so the id is compared
      // in the row. A NULL column gives NULL (nothing awaited), another id 0, the same id 1.
      Stmt s(db, "SELECT summary_server_id = ?1 FROM notes WHERE id = ?2");
      if (!s.ok()) return err(s.error());
      s.bind(server_id).bind(id);
      STORE_TRY(row, s.step());
      if (!row || s.is_null(0)) return std::optional<Note>();
      STORE_TRY(same, s.int64(0));
      if (!same) return std::optional<Note>();
      STORE_TRY(written, write_note_summary(db, std::move(n), summary, summarized));
      return std::optional<Note>(std::move(written));
    });
  });
}

Result<std::optional<Note>> store_written_summary(History& h, std::int64_t id,
                                                  const NoteSummary& summary,
                                                  const std::vector<Segment>& summarized) {
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, id, [&](Note n) -> Result<std::optional<Note>> {
      // Tested inside the transaction, as the note may have changed while the summary was being
      // written. For an imported note without segments, editing its my notes counts as a changed
      // transcript.
      if (has_summary_text(n) || n.summary_pending ||
          !transcript_matches(note_transcript_text(n), summarized))
        return std::optional<Note>();
      STORE_TRY(written, write_note_summary(db, std::move(n), summary, summarized));
      return std::optional<Note>(std::move(written));
    });
  });
}

Result<std::optional<Note>> store_restyled_summary(History& h, std::int64_t id,
                                                   const NoteSummary& summary,
                                                   const std::vector<Segment>& summarized) {
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, id, [&](Note n) -> Result<std::optional<Note>> {
      // An existing summary is no obstacle here, unlike in store_written_summary: it is the one
      // being replaced.
      if (n.summary_pending || !transcript_matches(note_transcript_text(n), summarized))
        return std::optional<Note>();
      NoteSummary restyled = summary;
      // Keeps suggestions the user has already dismissed from coming back with the new style.
      if (n.summary) restyled.suggested_tags = n.summary->suggested_tags;
      STORE_TRY(written, write_note_summary(db, std::move(n), restyled, summarized));
      return std::optional<Note>(std::move(written));
    });
  });
}

}  // namespace vesko::store

// What searches read of a note instead of its transcript and its summary. The full-text index
// of notes already knows where in a note's body each word stands; beside it are kept where each
// turn starts in that body, each turn as a row of its own (speaker, start, text), and the
// summary's action items as rows. All of it is rewritten with every change of the note
// (reindex_note), in the writer's transaction, and dropped with the note.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/kept_turns.h"
#include "store/layout_update.h"
#include "store/sql.h"

namespace vesko::store {

class History;

// A note's turns from this index on are not kept (a turn every second is still twelve days); its
// transcript is then kept as JSON. In the layout before the kept turns a turn's row id was its
// note's id shifted by kTurnBits with the turn's index below.
inline constexpr int kTurnBits = 20;
inline constexpr std::int64_t kMaxIndexedTurns = std::int64_t{1} << kTurnBits;

// Writes the note's rows of turn_layout (kept_turns.h) and todo_items from the note and `body`,
// its note_body as notes_fts holds it.
Status write_note_index(sqlite3* db, const Note& note, std::string_view body);
// Drops the note's rows of both.
Status drop_note_index(sqlite3* db, std::int64_t note_id);

// Makes the tables when the file has none and fills them from every note, keeping each note's
// transcript once, and the index of the notes' titles by id that to-do searches read instead of
// the notes' rows (a row is about a page of its own). A turn_layout of the layout before the
// kept turns gets their columns, for kKeptTurnsLayoutStep. Runs inside the caller's
// transaction; does nothing on a file that has them.
Status migrate_note_index(sqlite3* db);

// The layout step (layout_update.h), in batches, that brings a file whose turns' texts are kept
// in a table of their own (note_turns) and again in notes.segments to the kept turns: each
// note's transcript then stands once, in its full-text body. Due while note_turns is there.
extern const LayoutStep kKeptTurnsLayoutStep;

// Where the phrases of a full-text query stand in the bodies of some of the rows it finds.
struct PlaceList {
  std::vector<std::int64_t> wanted;  // the rows whose places are noted, in increasing order
  // For each noted row: the number of places, then each place as two numbers (phrase,
  // character).
  std::vector<std::uint32_t> places;
};
// The pointer type a PlaceList is bound under (sqlite3_bind_pointer).
inline constexpr const char* kPlaceList = "vesko_place_list";

// Registers turn_hits(notes_fts, places): for the row a full-text query found, when it is one of
// the wanted rows of the PlaceList bound as `places`, appends every place its phrases stand in
// the body to the list and gives the index where the row's part starts; else NULL.
Status register_turn_hits(sqlite3* db);

// The (phrase, character) pairs of the row whose part of `list` starts at `first`.
std::span<const std::uint32_t> row_places(const PlaceList& list, std::int64_t first);

// One kept turn.
struct IndexedTurn {
  std::int64_t index = 0;
  std::optional<std::string> speaker;
  double start = 0;
  std::string text;
};

// Where the phrases of a query stand in a note's transcript.
struct TurnHits {
  std::size_t turns = 0;  // how many turns the note has kept
  // For each turn holding a phrase, in turn order: the turn and how many of the query's phrases
  // it holds (each counted once).
  std::vector<std::pair<std::int64_t, std::uint32_t>> held;
};

// Reads the notes' turns, its statements kept prepared on the connection.
class TurnReader {
 public:
  explicit TurnReader(Connection& c);
  // Where the phrases of `match`, a full-text query of notes_fts, stand in each wanted note of
  // `list` that it finds: the note's part of `list`, by id.
  Result<std::unordered_map<std::int64_t, std::int64_t>> find_places(const std::string& match,
                                                                     PlaceList& list);
  // Which turns of the note hold the given places (row_places of the note); none when the note
  // has no kept layout.
  Result<std::optional<TurnHits>> hits(std::int64_t note_id, std::span<const std::uint32_t> places);
  Result<std::optional<IndexedTurn>> turn(std::int64_t note_id, std::int64_t index);
  // The first turn whose text says anything.
  Result<std::optional<IndexedTurn>> first_said(std::int64_t note_id);
  // Whether the note's kept turns say at least `enough` words (count_text_words, turn by turn),
  // the body read only as far as its turns up to the one that reaches them; none when the note
  // has no kept turn.
  Result<std::optional<bool>> says_at_least(std::int64_t note_id, std::uint64_t enough);

 private:
  // The kept turns of the note last read, for the reads of its turns that follow.
  Result<const KeptTurns*> kept(std::int64_t note_id);

  Connection& c_;
  CachedStmt layout_;
  CachedStmt kept_;
  CachedStmt body_;
  BodyReader body_part_;
  std::string part_;  // the part of a body says_at_least has read, from its turns' start
  std::optional<std::int64_t> loaded_id_;
  std::optional<KeptTurns> loaded_;
};

// Runs `f` with a TurnReader on the store's connection.
Status with_turn_reader(History& h, const std::function<Status(TurnReader&)>& f);

// An action item as todo_items keeps it: its place in the summary, its key, and its texts.
struct ActionItemRow {
  std::int64_t pos = 0;
  std::string key;
  std::string task;
  std::optional<std::string> owner;
  std::optional<std::string> due;
};

// The action item in the columns pos, key, task, owner and due of a row of `s`, the first at
// column `first`.
Result<ActionItemRow> action_item_from_row(const Stmt& s, int first);

// The note's action items with a task that says something, in the summary's order.
class ActionItemReader {
 public:
  explicit ActionItemReader(sqlite3* db);
  Result<std::vector<ActionItemRow>> read(std::int64_t note_id);

 private:
  Stmt items_;
};

}  // namespace vesko::store

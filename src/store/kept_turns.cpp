// The turns of a note cut out of its full-text body, and the layout that says where.
#include "store/kept_turns.h"

#include <cstring>
#include <limits>

#include "base/text.h"
#include "records/summary.h"
#include "store/library.h"
#include "store/note_index.h"

namespace vesko::store {

namespace {

// Stores a note's turns as cut points in its full-text body, so that their text need not be
// written a second time. turn_blobs walks the segments and packs offsets, times, names and speaker
// numbers into blobs; read_kept_layout unpacks them and checks them against the body's length,
// after which KeptTurns can cut turns out of the body. The load functions fetch a note's row and
// put it through those checks, while BodyReader reads just a span of a body. transcript_column and
// read_transcript hold the two ends of one convention: an empty column means that the turns come
// from the body.
template <class T>
void put(std::string& out, T v) {
  char raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  out.append(raw, sizeof v);
}

// `i` counts elements, not bytes, and the caller has checked that the blob reaches that far. The
// copy is needed because a blob's bytes need not be aligned for T.
template <class T>
T get(std::string_view blob, std::size_t i) {
  T v;
  std::memcpy(&v, blob.data() + i * sizeof v, sizeof v);
  return v;
}

// Nothing when the length is not a whole number of elements; an empty blob is a valid empty array.
template <class T>
std::optional<std::vector<T>> array_of(std::string_view blob) {
  if (blob.size() % sizeof(T) != 0) return std::nullopt;
  std::vector<T> out(blob.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), blob.data(), blob.size());
  return out;
}

// Each name is a four-byte length followed by its bytes, so "Ann" takes 7. A cut-off length, or
// one running past the end, refuses the whole blob.
std::optional<std::vector<std::string>> names_of(std::string_view blob) {
  std::vector<std::string> out;
  while (!blob.empty()) {
    if (blob.size() < sizeof(std::uint32_t)) return std::nullopt;
    const auto n = get<std::uint32_t>(blob, 0);
    blob.remove_prefix(sizeof n);
    if (n > blob.size()) return std::nullopt;
    out.emplace_back(blob.substr(0, n));
    blob.remove_prefix(n);
  }
  return out;
}

// SQLite gives a null pointer for a blob of no bytes, which becomes an empty view. The view points
// into the statement's memory and ends with its next step or reset.
std::string_view blob_view(Stmt& s, int col) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s.raw(), col));
  const int n = sqlite3_column_bytes(s.raw(), col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace

// Takes the turns, joined by single spaces, to be the tail of `body`; offsets count from where
// that tail begins. Nothing is returned when a value does not fit in 32 bits or the turns are
// longer than the body. The texts themselves are not compared.
std::optional<TurnBlobs> turn_blobs(const Note& note, std::string_view body, std::size_t kept) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const auto& segments = note.segments;
  TurnBlobs out;
  const std::vector<std::string> names = distinct_speakers(segments);
  for (const auto& name : names) {
    if (name.size() > kMax) return std::nullopt;
    put(out.names, static_cast<std::uint32_t>(name.size()));
    out.names += name;
  }
  // Where the turn after the last kept one starts; one past the end when there is none.
  std::uint64_t bytes = 0, chars = 0, next = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (i) {
      ++bytes;  // the space that joins two turns
      ++chars;
    }
    if (i == kept) next = bytes;
    if (i < kept) {
      if (bytes >= kMax || chars > kMax) return std::nullopt;
      put(out.starts, static_cast<std::uint32_t>(chars));
      put(out.bytes, static_cast<std::uint32_t>(bytes));
      put(out.times, s.start);
      put(out.times, s.end);
      // 0 stands for no speaker, so a name's number is its index plus one.
      std::uint32_t who = 0;
      if (s.speaker)
        for (std::size_t k = 0; k < names.size(); ++k)
          if (names[k] == *s.speaker) who = static_cast<std::uint32_t>(k + 1);
      put(out.who, who);
    }
    bytes += s.text.size();
    chars += count_code_points(s.text);
  }
  // Pretends a joining space follows the last turn, so that each turn ends one byte before the
  // next offset. Turns "A" and "bc" start at 0 and 2, total 4 bytes, and get 5 as the closing
  // offset.
  if (segments.size() <= kept) next = bytes + 1;
  if (next > kMax || bytes > body.size()) return std::nullopt;
  put(out.bytes, static_cast<std::uint32_t>(next));
  // What the body holds ahead of the turns: for "Hi A bc", 7 bytes less 4 leaves 3.
  out.said_bytes = static_cast<std::int64_t>(body.size() - bytes);
  out.said_from =
      static_cast<std::int64_t>(count_code_points(body)) - static_cast<std::int64_t>(chars);
  return out;
}

// The column may stay empty only when every turn fits the layout, since read_transcript then has
// nothing else to rebuild them from.
std::string transcript_column(const Note& note) {
  const std::size_t n = note.segments.size();
  if (n <= static_cast<std::size_t>(kMaxIndexedTurns) && turn_blobs(note, note_body(note), n))
    return "";
  return write_segments(note.segments);
}

// With said_bytes 3 and offsets 0, 2, 5, turn 1 starts at byte 5 and is 5 - 2 - 1 = 2 bytes long.
// The view points into `body`, which must be filled: load_kept_layout leaves it empty.
std::string_view KeptTurns::text(std::size_t i) const {
  const auto from = static_cast<std::size_t>(said_bytes) + offsets[i];
  return std::string_view(body).substr(from, offsets[i + 1] - offsets[i] - 1);
}

std::optional<std::string> KeptTurns::speaker(std::size_t i) const {
  if (who[i] == 0) return std::nullopt;
  return names[who[i] - 1];
}

// Checks everything that text() and speaker() index without looking, so a row that passes here can
// be cut without further tests.
Result<KeptTurns> read_kept_layout(std::size_t body_bytes, std::int64_t said_bytes,
                                   std::string_view bytes, std::string_view times,
                                   std::string_view names, std::string_view who) {
  const char* const damaged = "The note's kept turns don't fit its text.";
  KeptTurns out;
  auto offsets = array_of<std::uint32_t>(bytes);
  auto spans = array_of<double>(times);
  auto speakers = names_of(names);
  auto whose = array_of<std::uint32_t>(who);
  if (!offsets || offsets->empty() || !spans || !speakers || !whose) return err(damaged);
  const std::size_t count = whose->size();
  if (offsets->size() != count + 1 || spans->size() != 2 * count) return err(damaged);
  if (said_bytes < 0 || static_cast<std::uint64_t>(said_bytes) > body_bytes) return err(damaged);
  for (std::size_t i = 0; i < count; ++i) {
    // Offsets must rise strictly, as even an empty turn has its joining space; two equal ones
    // would make the length in text() wrap round.
    if ((*offsets)[i + 1] <= (*offsets)[i] || (*whose)[i] > speakers->size()) return err(damaged);
  }
  if (count > 0 && static_cast<std::uint64_t>(said_bytes) + offsets->back() - 1 > body_bytes)
    return err(damaged);
  out.said_bytes = said_bytes;
  out.offsets = std::move(*offsets);
  out.times = std::move(*spans);
  out.names = std::move(*speakers);
  out.who = std::move(*whose);
  return out;
}

Result<KeptTurns> read_kept_turns(std::string body, std::int64_t said_bytes, std::string_view bytes,
                                  std::string_view times, std::string_view names,
                                  std::string_view who) {
  STORE_TRY(out, read_kept_layout(body.size(), said_bytes, bytes, times, names, who));
  out.body = std::move(body);
  return out;
}

namespace {

// The note's row of turn_layout handed to `fit` (said_bytes, then the bytes, times, names and
// who blobs, valid until the row is reset) for the kept turns it makes of them; none without a
// row, or when `fit` finds that the row doesn't fit.
template <class F>
Result<std::optional<KeptTurns>> with_layout_row(Stmt& layout, std::int64_t note_id, F&& fit) {
  if (!layout.ok()) return err(layout.error());
  // An early return can leave the statement on the previous note's row, and SQLite refuses to bind
  // until it is reset.
  layout.reset();
  layout.bind(note_id);
  STORE_TRY(laid, layout.step());
  if (!laid) return std::optional<KeptTurns>();
  STORE_TRY(said_bytes, layout.int64(0));
  // `fit` has to copy what it keeps, because the views die at the reset below.
  Result<std::optional<KeptTurns>> turns =
      fit(said_bytes, blob_view(layout, 1), blob_view(layout, 2), blob_view(layout, 3),
          blob_view(layout, 4));
  layout.reset();
  return turns;
}

// Turns a damaged layout into "none", so that callers see errors just for failures of the database
// itself.
std::optional<KeptTurns> fitting(Result<KeptTurns> turns) {
  if (!turns) return std::nullopt;
  return std::move(*turns);
}

}  // namespace

Result<std::optional<KeptTurns>> load_kept_turns(Stmt& layout, Stmt& text, std::int64_t note_id) {
  if (!text.ok()) return err(text.error());
  return with_layout_row(
      layout, note_id,
      [&](std::int64_t said_bytes, auto... blobs) -> Result<std::optional<KeptTurns>> {
        text.reset();
        text.bind(note_id);
        STORE_TRY(found, text.step());
        if (!found || text.is_null(0)) return std::optional<KeptTurns>();
        STORE_TRY(body, text.text(0));
        text.reset();
        return fitting(read_kept_turns(std::move(body), said_bytes, blobs...));
      });
}

// Needs the body's length alone, so a long body is not loaded; its spans can then be read through
// BodyReader.
Result<std::optional<KeptTurns>> load_kept_layout(Stmt& layout, std::int64_t note_id,
                                                  std::size_t body_bytes) {
  return with_layout_row(
      layout, note_id,
      [&](std::int64_t said_bytes, auto... blobs) -> Result<std::optional<KeptTurns>> {
        return fitting(read_kept_layout(body_bytes, said_bytes, blobs...));
      });
}

void BodyReader::Close::operator()(sqlite3_blob* b) const {
  sqlite3_blob_close(b);
}

Result<std::optional<std::size_t>> BodyReader::open(std::int64_t note_id) {
  int rc = SQLITE_ERROR;
  if (blob_) {
    // Moves the open handle to another row of the same table, which is cheaper than opening a new
    // one.
    rc = sqlite3_blob_reopen(blob_.get(), note_id);
    // A handle that failed to move is spent: the next note opens a new one.
    if (rc != SQLITE_OK) blob_.reset();
  } else {
    sqlite3_blob* opened = nullptr;
    rc = sqlite3_blob_open(db_, "main", kBodyTable, kBodyColumn, note_id, 0, &opened);
    blob_.reset(opened);
  }
  if (rc == SQLITE_OK) return std::optional<std::size_t>(sqlite3_blob_bytes(blob_.get()));
  blob_.reset();
  // No row, a body that isn't text, or a table not laid out as expected: the caller reads the
  // body the ordinary way, which knows what each of those means.
  if (rc == SQLITE_ERROR) return std::optional<std::size_t>();
  return err(db_error(db_));
}

Status BodyReader::append(std::size_t from, std::size_t to, std::string& out) {
  // Testing the order first keeps `to - from` from wrapping, and the upper bound makes both casts
  // to int fit.
  if (!blob_ || to < from || to > static_cast<std::size_t>(sqlite3_blob_bytes(blob_.get())))
    return err("The note's text is shorter than its kept turns.");
  const std::size_t had = out.size();
  out.resize(had + (to - from));
  const int rc = sqlite3_blob_read(blob_.get(), out.data() + had, static_cast<int>(to - from),
                                   static_cast<int>(from));
  if (rc != SQLITE_OK) {
    // Takes the unfilled bytes off again, so `out` keeps just what earlier calls appended.
    out.resize(had);
    return err(db_error(db_));
  }
  return {};
}

Result<std::optional<KeptTurns>> load_kept_turns(sqlite3* db, std::int64_t note_id) {
  Stmt layout(db, kKeptTurnsSql);
  Stmt text(db, kNoteBodySql);
  return load_kept_turns(layout, text, note_id);
}

// A stored transcript wins over the layout. One that cannot be parsed, like a missing or unfit
// layout, gives no turns and no error.
Result<std::vector<Segment>> read_transcript(sqlite3* db, std::int64_t note_id,
                                             std::string_view stored) {
  if (!stored.empty()) {
    auto json = read_segments(stored);
    if (!json) return std::vector<Segment>();
    return std::move(*json);
  }
  STORE_TRY(turns, load_kept_turns(db, note_id));
  std::vector<Segment> out;
  if (!turns) return out;
  out.reserve(turns->size());
  for (std::size_t i = 0; i < turns->size(); ++i)
    out.push_back(
        Segment{turns->speaker(i), turns->start(i), turns->end(i), std::string(turns->text(i))});
  return out;
}

// Tells apart what read_transcript returns alike: a note without turns is readable, a damaged one
// is not.
Result<bool> transcript_readable(sqlite3* db, std::int64_t note_id, std::string_view stored) {
  if (!stored.empty()) return read_segments(stored).ok();
  STORE_TRY(turns, load_kept_turns(db, note_id));
  return turns.has_value();
}

}  // namespace vesko::store

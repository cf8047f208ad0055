// The bookmark writes: one frame, three changes.
#include "store/bookmark_ops.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "store/bookmarks.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/text_rules.h"

namespace vesko::store {

namespace {

// Loads the note, applies the change to its list, normalises and writes the list and the
// note's search text, commits, then checkpoints: the old labels must not stay in the log.
// The written note is the result even when that checkpoint fails.
template <class Change>
Result<std::optional<Note>> write_bookmarks(History& h, std::int64_t note_id, Change&& change) {
  auto result = h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, note_id, [&](Note n) -> Result<std::optional<Note>> {
      STORE_CHECK(change(n));
      n.bookmarks = normalize_bookmarks(std::move(n.bookmarks));
      STORE_CHECK(run(db, "UPDATE notes SET bookmarks = ?1 WHERE id = ?2",
                      bookmarks_json(n.bookmarks), note_id));
      STORE_CHECK(reindex_note(db, n));
      return std::optional<Note>(std::move(n));
    });
  });
  if (result && result->has_value()) h.checkpoint_after_commit("changing a bookmark");
  return result;
}

}  // namespace

Result<std::optional<Note>> add_bookmark(History& h, std::int64_t note_id, double at,
                                         std::string_view label) {
  return write_bookmarks(h, note_id, [&](Note& n) -> Status {
    if (n.seconds > 0) at = std::isnan(at) ? n.seconds : std::min(at, n.seconds);
    Placement p = place_bookmark(n.bookmarks, at, label);
    if (p.kind == Placement::Full) return err(std::string(kBookmarksFull));
    if (p.kind == Placement::Existing && p.bookmark.label.empty()) {
      for (auto& b : n.bookmarks)
        if (b.id == p.bookmark.id) b.label = clean_label(label);
    }
    return {};
  });
}

Result<std::optional<Note>> rename_bookmark(History& h, std::int64_t note_id,
                                            std::uint32_t bookmark_id, std::string_view label) {
  return write_bookmarks(h, note_id, [&](Note& n) -> Status {
    auto it = std::find_if(n.bookmarks.begin(), n.bookmarks.end(),
                           [&](const Bookmark& b) { return b.id == bookmark_id; });
    if (it != n.bookmarks.end()) it->label = clean_label(label);
    return {};
  });
}

Result<std::optional<Note>> delete_bookmark(History& h, std::int64_t note_id,
                                            std::uint32_t bookmark_id) {
  return write_bookmarks(h, note_id, [&](Note& n) -> Status {
    std::erase_if(n.bookmarks, [&](const Bookmark& b) { return b.id == bookmark_id; });
    return {};
  });
}

}  // namespace vesko::store

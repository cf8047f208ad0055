// Adding, relabelling and removing a bookmark of a stored note, under the list rules of
// bookmarks.h. Each is one immediate transaction, so bookmark writes from the pages and from
// the "mcp" process never lose each other's change.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "records/rows.h"
#include "store/history.h"

namespace vesko::store {

// Marks `at` seconds (capped at the note's length when it has one). A mark less than a second
// from an existing one answers that one, giving it the label when it had none. A full note
// fails with "A note keeps at most 200 bookmarks.".
Result<std::optional<Note>> add_bookmark(History& h, std::int64_t note_id, double at,
                                         std::string_view label);
// The first bookmark with the id gets the cleaned label; an empty label clears it.
Result<std::optional<Note>> rename_bookmark(History& h, std::int64_t note_id,
                                            std::uint32_t bookmark_id, std::string_view label);
// Every bookmark with the id goes.
Result<std::optional<Note>> delete_bookmark(History& h, std::int64_t note_id,
                                            std::uint32_t bookmark_id);

}  // namespace vesko::store

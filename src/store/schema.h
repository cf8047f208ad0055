// Steps of opening history.db that other store code and the tests reach directly.
#pragma once

#include "base/result.h"
#include "store/sql.h"

namespace vesko::store {

// Deletes to-do ticks and own to-dos whose note is gone; checkpoints when it removed any.
Status purge_orphan_todos(const Connection& c);

// Adds the columns of notes that older databases lack, in their fixed order.
Status migrate_notes_columns(sqlite3* db);

}  // namespace vesko::store

// The dictations section of the main window: searching, counting and deleting the dictation
// history, and with it the kept recordings (clips) of the deleted dictations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "records/replies.h"
#include "store/entries.h"

namespace vesko::lib {

// "recordings" beside history.db; nothing when the store's path has no folder.
std::optional<std::string> recordings_folder(const App& app);

// Removes the clips of deleted dictations and, with a cut-off, every clip stamped before it
// (a cut-off of nothing inside takes every clip). The store's sentence when the kept clip
// paths can't be read; the entries stay deleted then and no clip is touched.
Task<Result<DeleteResult>> delete_dictations(App& app, std::vector<store::DeletedEntry> entries,
                                             std::optional<std::optional<std::int64_t>> cut_off);

// history_search, history_count, history_count_before, history_delete and
// history_delete_before.
void register_history_commands(Dispatcher& dispatcher, App& app);

}  // namespace vesko::lib

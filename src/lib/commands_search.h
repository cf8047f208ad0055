// The commands of the search box and of summaries: library search and its calendar, questions
// over the notes with their stop and suggestions, and writing, restyling and batch-writing
// note summaries. Also what the summary writer, the question flow and the wait for pending
// summaries reach of the application handle.
#pragma once

#include "lib/app.h"
#include "lib/dispatch.h"
#include "notes/pending_summaries.h"
#include "search/questions.h"
#include "search/summaries.h"

namespace vesko::lib {

// Built from the handle's Core, History, HTTP client and emitter; those must exist already.
search::SummaryDeps summary_deps(App& app);
search::AskDeps ask_deps(App& app);
notes::PendingSummaryDeps pending_summary_deps(App& app);

// Registers search_all, search_days, ask_run, ask_cancel, ask_suggestions, summary_write,
// summary_restyle, summary_state, summary_batch_start and summary_batch_stop. The states they
// use (app.asker, app.summarizer) are read when a command runs.
void register_search_commands(Dispatcher& dispatcher, App& app);

}  // namespace vesko::lib

// The import runner: the one task that works through the stored import queue, head first,
// until it is empty, the user cancels, or a stage says the work can't go on now. A queue
// stopped by the day's notes allowance stays paused until 00:05 the next day.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "base/runtime.h"
#include "import/sending.h"
#include "import/state.h"

namespace vesko::import {

// Starts a run unless one exists.
void start_import_runner(Importer& importer);

// One run with its stop signal, already stored as the importer's runner.
Task<QueueEnd> import_runner(Importer& importer, StopToken stop);

// 00:05 local time of the day after `now_ms`; a day later when that wall-clock time doesn't
// exist (the earlier one when it exists twice).
std::int64_t allowance_pause_until(std::int64_t now_ms);

// The start-up step: removes left-over part files, then goes on with a queue left waiting
// unless nobody is signed in or the stored pause still holds.
Task<void> resume_import_queue(Importer& importer);

// import_resume
Status resume_import(Importer& importer);

}  // namespace vesko::import

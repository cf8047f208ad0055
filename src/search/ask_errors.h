// How a question fails, as the pages get it: a code that picks the hint and whether "Try
// again" is offered, and a sentence for the person. Also the questions the empty search box
// suggests from the user's recent notes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/requests.h"
#include "service/service_error.h"
#include "store/queries.h"

namespace vesko::search {

// The failures of the question flow itself, before or around the service.
AskError ask_empty();
AskError ask_signed_out();
AskError ask_cancelled();
AskError ask_store_failed(std::string_view store_error);
AskError ask_task_failed(std::string_view text);

// A failed attempt at the service: refused token, service error or transport failure.
AskError ask_error(const service::ServiceError& failure);

// The service's message made into sentences: trimmed, "; " become ". ", each sentence begins
// with a capital, and the whole ends with ".", "!" or "?".
std::string tidy_service_message(std::string_view message);

// At most three suggestions, in order: the newest titled note, a named speaker of one of the
// next three titled notes, and the open to-dos.
std::vector<std::string> suggest_questions(const store::SuggestionSeeds& seeds);

// Trimmed; longer than 40 characters becomes its first 39, trailing space dropped, and "…".
std::string short_title(std::string_view title);

}  // namespace vesko::search

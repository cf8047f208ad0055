// The summary request of the summary commands and the batch writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "records/summary.h"
#include "service/account_port.h"
#include "service/api.h"
#include "service/http.h"
#include "service/service_error.h"

namespace vesko::service {

// Why a summary was not written, for the summary commands and the batch.
struct SummaryFailure {
  std::string text;  // a sentence for the person
  int kind = 2;      // 0: the transcript can't be summarised, 1: the service failed, 2: try later
  bool busy = false;
};

SummaryFailure summary_failure(const ServiceError& error);

// request_summary: without a token fails with "Sign in to write summaries." and sends nothing.
// A refused token signs the user out; every service failure is logged once with `note_id`.
Task<Result<NoteSummary, SummaryFailure>> request_summary(
    HttpClient& client, const AccountPort& account, std::vector<Segment> segments,
    std::int64_t note_id, std::optional<std::string> style,
    std::chrono::milliseconds limit = kSummaryTimeout);

}  // namespace vesko::service

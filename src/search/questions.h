// Questions over the user's notes: the passages chosen here are sent to the service, which
// answers from them and cites them by number. One question runs at a time; asking again, or a
// cancel from the page, stops the one still being answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "records/args.h"
#include "records/requests.h"
#include "search/waits.h"
#include "service/account_port.h"
#include "service/http.h"
#include "service/service_error.h"
#include "shell/emitter.h"
#include "store/history.h"

namespace vesko::search {

inline constexpr std::size_t kQuestionChars = 500;
inline constexpr std::chrono::seconds kAskTimeout{45};
inline constexpr std::chrono::milliseconds kRateLimitedWait{1200};
inline constexpr std::size_t kSourceQuoteChars = 240;

// The question being answered and a cancel that came before its question did.
//
// Lock order: pending_mutex_ is never taken while running_mutex_ is held, except by cancel(),
// which holds running_mutex_ and then takes pending_mutex_; begin() takes pending_mutex_,
// lets it go, and only then takes running_mutex_.
class Asker {
 public:
  struct Begun {
    StopToken cancel;
    bool replaced = false;  // another question was running and has been told to stop
  };

  // The question `req` becomes the running one; a cancel that waited for it stops it at once,
  // and the question it replaces is stopped.
  Begun begin(std::uint64_t req);
  // Stops `req` when it runs; a cancel for an older question does nothing; a cancel for a
  // question not yet begun waits for it.
  void cancel(std::uint64_t req);
  // Forgets `req` when it is still the running one.
  void end(std::uint64_t req);

 private:
  struct Running {
    std::uint64_t req = 0;
    StopSource cancel;
  };
  std::mutex running_mutex_;  // lock 1
  std::optional<Running> running_;
  std::mutex pending_mutex_;  // lock 2
  std::optional<std::uint64_t> pending_;
};

// What a question reaches of the rest of the program.
struct AskDeps {
  store::History* history = nullptr;
  std::shared_ptr<service::HttpClient> http;
  shell::Emitter* emitter = nullptr;
  // Its settings' history setting: whether dictations are searched and sent.
  service::Account& account;
  Clock* clock = &real_clock();
};

// The first 500 characters of the trimmed question, trimmed again.
std::string ask_question_text(std::string_view question);

// The cited passage as a source the pages can open; none when the id was not sent or the
// passage has no lines.
std::optional<SearchHit> source_hit(const AskSource& source, const std::vector<AskPassage>& sent);

// The service's reply as the pages show it: an answer only when every source resolves.
AskResult ask_result(std::uint64_t req, const AskReply& reply,
                     const std::vector<AskPassage>& passages, std::uint64_t sent,
                     std::uint64_t searched);

// The body of ask_run. Emits ask-stage once the passages are known; fails with the Error
// record, "cancelled" when the question was stopped.
Task<Result<AskResult, AskError>> run_ask(Asker& asker, const AskDeps& deps, AskArgs args);

}  // namespace vesko::search

/*
 * Takes a question through to a checked answer: run_ask gathers passages on the pool, announces
 * their number, posts them to the service and has ask_result decide what of the reply may be
 * shown. Asker keeps the one running question with its stop source, so a newer question or a
 * cancel can reach a run that is waiting. Each wait in run_ask is therefore raced against that
 * stop.
 */
#include "search/questions.h"

#include <fmt/core.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.h"
#include "base/text.h"
#include "search/ask_errors.h"
#include "search/question_words.h"
#include "search/retrieve.h"
#include "store/text_rules.h"

namespace vesko::search {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLog = "vesko_lib::ask";

// "1.2s", "340.5ms": how long a question took, for the log.
std::string elapsed_text(std::chrono::steady_clock::duration d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  if (ms >= 1000) return fmt::format("{:.1f}s", ms / 1000);
  return fmt::format("{:.1f}ms", ms);
}

// Ends the question's turn on every way out of run_ask.
struct EndAsk {
  Asker& asker;
  std::uint64_t req;
  ~EndAsk() { asker.end(req); }
};

// The outer Result fails when the pool step does, the inner one when the retrieval does. The text
// is owned by the job, but `history` is a bare pointer and has to outlive it.
Task<Result<Pooled<Result<Retrieval>>>> retrieve_on_pool(store::History* history, std::string text,
                                                         std::optional<std::int64_t> from,
                                                         std::optional<std::int64_t> to,
                                                         bool with_dictations) {
  auto job = [history, text = std::move(text), from, to, with_dictations] {
    return retrieve_passages(*history, text, from, to, with_dictations);
  };
  co_return co_await pool_step(std::move(job));
}

// Counts only the text of the lines, without titles or speakers; the number goes to the log.
std::size_t line_chars(const std::vector<AskPassage>& passages) {
  std::size_t n = 0;
  for (const auto& p : passages)
    for (const auto& line : p.lines) n += count_code_points(line.text);
  return n;
}

}  // namespace

// --- the running question -------------------------------------------------------------------

Asker::Begun Asker::begin(std::uint64_t req) {
  Begun begun;
  StopSource cancel;
  begun.cancel = cancel.token();
  {
    std::lock_guard lock(pending_mutex_);
    // The waiting cancel is taken out whichever question it names: beginning 8 also clears a
    // cancel left for 7.
    std::optional<std::uint64_t> pending = std::exchange(pending_, std::nullopt);
    if (pending == req) cancel.request_stop();
  }
  std::lock_guard lock(running_mutex_);
  // running_ stays set until end(), so `replaced` is also true when the earlier question was
  // already told to stop but hasn't finished.
  if (running_) {
    running_->cancel.request_stop();
    begun.replaced = true;
  }
  // Drops the earlier question's stop source, so its stop has to be requested before this.
  running_ = Running{req, std::move(cancel)};
  return begun;
}

// Relies on request numbers that grow. While 5 runs, cancel(5) stops it, cancel(4) is ignored
// because that question is over, and cancel(6) is kept for begin(6).
void Asker::cancel(std::uint64_t req) {
  std::lock_guard lock(running_mutex_);
  if (running_ && running_->req == req) {
    running_->cancel.request_stop();
    return;
  }
  if (running_ && running_->req > req) return;
  std::lock_guard pending_lock(pending_mutex_);
  // One cancel can wait at a time; a later one overwrites it.
  pending_ = req;
}

// A replaced question ends after its successor has begun: when 6 took over from 5, end(5) must
// leave 6 running.
void Asker::end(std::uint64_t req) {
  std::lock_guard lock(running_mutex_);
  if (running_ && running_->req == req) running_.reset();
}

// --- the reply ------------------------------------------------------------------------------

std::string ask_question_text(std::string_view question) {
  // Trimmed before the cut so that leading spaces don't use up the 500 characters, and after it
  // because the cut can leave a space at the end.
  std::string_view trimmed = trim_white_space(question);
  return std::string(trim_white_space(store::first_chars(trimmed, kQuestionChars)));
}

std::optional<SearchHit> source_hit(const AskSource& source, const std::vector<AskPassage>& sent) {
  const AskPassage* passage = nullptr;
  for (const auto& p : sent)
    if (p.id == source.id) {
      passage = &p;
      break;
    }
  if (!passage || passage->lines.empty()) return std::nullopt;
  // A focus past the end falls back to the first line, which exists because empty passages were
  // turned away above.
  const TranscriptSpan& line =
      passage->focus < passage->lines.size() ? passage->lines[passage->focus] : passage->lines[0];
  const HitPlace place = hit_place(passage->kind);
  SearchHit hit;
  hit.n = source.n;
  hit.kind = place.kind;
  hit.id = passage->source.id;
  hit.part = place.part;
  hit.tab = place.tab;
  hit.title = passage->title;
  hit.created_ms = passage->created_ms;
  hit.speaker = line.speaker;
  hit.speakers = passage->speakers;
  hit.at = line.at;
  hit.quote = clip_text(line.text, kSourceQuoteChars);
  hit.app = passage->app;
  return hit;
}

// One source that can't be resolved withholds the whole answer: if two of three cited ids were
// sent, the result has no answer and no sources, and is marked unverified.
AskResult ask_result(std::uint64_t req, const AskReply& reply,
                     const std::vector<AskPassage>& passages, std::uint64_t sent,
                     std::uint64_t searched) {
  AskResult result;
  result.req = req;
  result.searched = searched;
  result.sent = sent;

  std::vector<SearchHit> hits;
  bool shown = reply.found && reply.answer.has_value();
  for (const auto& source : reply.sources) {
    if (!shown) break;
    auto hit = source_hit(source, passages);
    if (!hit)
      shown = false;
    else
      hits.push_back(std::move(*hit));
  }

  if (shown) {
    result.found = true;
    result.answer = reply.answer;
    result.sources = std::move(hits);
    // A reply the service itself marks unverified keeps its answer here but loses its suggestions.
    if (!reply.unverified) result.suggestions = reply.suggestions;
  } else if (!reply.found && !reply.unverified) {
    result.suggestions = reply.suggestions;
  } else {
    // Reached when the reply claims an answer but has none, when a source didn't resolve, or when
    // nothing was found and the reply is marked unverified.
    result.unverified = true;
  }
  return result;
}

// --- ask_run --------------------------------------------------------------------------------

Task<Result<AskResult, AskError>> run_ask(Asker& asker, const AskDeps& deps, AskArgs args) {
  // This check and the sign-in check come before begin(), so a question refused here doesn't stop
  // the one being answered.
  if (trim_white_space(args.question).empty()) co_return err(ask_empty());
  auto token = deps.account.token();
  if (!token) co_return err(ask_signed_out());
  const Settings settings = deps.account.settings();
  const bool with_dictations = settings.history;

  Asker::Begun begun = asker.begin(args.req);
  EndAsk end{asker, args.req};
  const StopToken cancel = begun.cancel;
  const std::string text = ask_question_text(args.question);

  auto retrieving =
      run_detached(retrieve_on_pool(deps.history, text, args.fromMs, args.toMs, with_dictations));
  auto cancelled = wait_for_stop(cancel);
  // The result is a variant: index 0 when the retrieval finished first, 1 when the stop did.
  auto retrieved = co_await (std::move(retrieving) || std::move(cancelled));
  if (retrieved.index() == 1) co_return err(ask_cancelled());
  auto& pooled = std::get<0>(retrieved);
  if (!pooled) co_return err(ask_task_failed(pooled.error()));
  if (!pooled->value) co_return err(ask_store_failed(pooled->value.error()));
  Retrieval found = std::move(pooled->value).value();
  // A stop can arrive just as the retrieval wins the race; without this check the stage would
  // still be announced for a stopped question.
  if (cancel.stop_requested()) co_return err(ask_cancelled());

  const std::uint64_t sent = found.passages.size();
  if (deps.emitter) deps.emitter->emit(events::ask_stage, AskStage{args.req, found.searched, sent});
  // Nothing is posted without passages; the page has still had its stage event, with 0 sent.
  if (found.passages.empty()) {
    AskResult nothing;
    nothing.req = args.req;
    nothing.searched = found.searched;
    co_return nothing;
  }

  const std::size_t chars = line_chars(found.passages);
  // The logged time starts here: it leaves out the retrieval but includes a pause and a second
  // attempt.
  const auto started = deps.clock->now();
  // Only a question that replaced another gets a second attempt, so at most two requests are made.
  int retries_left = begun.replaced ? 1 : 0;

  service::Request request;
  request.method = "POST";
  request.url = service::endpoint(settings.server_url, "/v1/ask");
  request.bearer(*token);
  // The passages are not moved from, because ask_result looks up the cited ids in them after the
  // reply.
  request.json(json::write(AskRequest{found.passages, text, today_text()}));
  request.timeout = kAskTimeout;

  auto stopped = [&]() -> Result<AskResult, AskError> {
    log::info(kLog, "ask: stopped after {}", elapsed_text(deps.clock->now() - started));
    return err(ask_cancelled());
  };

  for (;;) {
    if (cancel.stop_requested()) co_return stopped();
    // A cancel ends the transfer itself, not only the wait for it.
    service::Request attempt = request;
    // send is given a copy so that `request` is still whole for a second attempt.
    auto sending = deps.http->send(std::move(attempt));
    auto cancelled = wait_for_stop(cancel);
    auto raced = co_await (std::move(sending) || std::move(cancelled));
    if (raced.index() == 1) co_return stopped();
    auto reply = service::check_reply<AskReply>(std::get<0>(raced));
    if (reply) {
      log::info(kLog, "ask: {} passages, {} chars, {} in {}", sent, chars,
                reply->found ? "answered" : "not found", elapsed_text(deps.clock->now() - started));
      co_return ask_result(args.req, *reply, found.passages, sent, found.searched);
    }
    const service::ServiceError& failure = reply.error();
    const ErrorBody* body = failure.server();
    // `body` is null when the failure carries no error record from the service. The first
    // "rate_limited" lowers retries_left from 1 to 0, so a second one is reported as an error.
    if (body && body->error == "rate_limited" && retries_left > 0) {
      --retries_left;
      auto pause = deps.clock->sleep_for(kRateLimitedWait);
      auto cancel_wait = wait_for_stop(cancel);
      auto waited = co_await (std::move(pause) || std::move(cancel_wait));
      if (waited.index() == 1) co_return stopped();
      continue;
    }
    if (failure.unauthorized()) deps.account.sign_out();
    log::warn(kLog, "ask: {}", failure.detail());
    co_return err(ask_error(failure));
  }
}

}  // namespace vesko::search

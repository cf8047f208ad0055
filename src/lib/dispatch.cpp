/*
 * Takes a page's command call to the body registered for its name and sees that the page gets one
 * answer. Registration fills one slot per command, checked against the command table. invoke then
 * looks up the name, wraps the page's callback in a Reply, and runs the body at once, as a task,
 * on the blocking pool or on the ordered strand. Bodies may throw: the text becomes the failing
 * answer. The state shared by the copies of a Reply drops a second answer and supplies one when
 * nobody did.
 */
#include "lib/dispatch.h"

#include <fmt/core.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <stdexcept>

#include "base/log.h"
#include "base/panic.h"

namespace vesko::lib {

namespace {

constexpr std::string_view kLog = "vesko_lib";

std::string_view runs_text(Runs runs) {
  switch (runs) {
    case Runs::main_thread:
      return "runs on the event-loop thread";
    case Runs::task:
      return "runs as a task";
    case Runs::dispatcher:
      return "is answered by the dispatcher";
  }
  return "";
}

// A body that threw: its text reaches the page, unless the body had answered already.
void fail_with_exception(Reply& reply, std::string_view command, std::exception_ptr e) {
  std::string text = describe_exception(e);
  if (reply.answered()) {
    log::error(kLog, "command {} failed after answering: {}", command, text);
    return;
  }
  reply.fail(text);
}

// For bodies that must answer before they return. A TaskBody isn't checked this way, because it
// may have passed a copy of the reply on; there the last copy answers.
void must_have_answered(Reply& reply, std::string_view command) {
  if (reply.answered()) return;
  log::error(kLog, "command {} returned without answering", command);
  reply.fail(kNoAnswerText);
}

Task<void> run_task(TaskBody body, Call call, Reply reply) {
  // Copied before the call is moved into the body, because the handlers below still need the name.
  const std::string command = call.command;
  try {
    co_await body(std::move(call), reply);
  } catch (const boost::system::system_error& e) {
    // A cancelled task is not a failure of the command; the reply's last copy answers it.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    fail_with_exception(reply, command, std::current_exception());
  } catch (...) {
    fail_with_exception(reply, command, std::current_exception());
  }
}

Task<void> run_on_blocking_pool(BlockingBody body, Call call, Reply reply) {
  // A named closure, not a temporary inside the co_await: g++ 12 mishandles the lifetime of
  // temporaries with non-trivial members in an awaited call.
  auto work = [body, call, reply]() mutable { body(call, reply); };
  Status done = co_await blocking(std::move(work));
  if (!done) {
    // The closure's copy shares its state with this reply, so an answer given on the pool thread
    // is seen here.
    if (reply.answered()) {
      log::error(kLog, "command {} failed after answering: {}", call.command, done.error());
    } else {
      reply.fail(done.error());
    }
    co_return;
  }
  must_have_answered(reply, call.command);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string Args::refusal(std::string_view key, std::string_view reason) const {
  return invalid_args_text(key, command_, reason);
}

// ---------------------------------------------------------------------------------------------

struct Reply::State {
  platform::CommandReply send;
  std::string command;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string json) {
    // Checking and claiming are one atomic step. If two threads answer together, one exchange
    // returns false and sends; the other returns true and is dropped.
    if (answered.exchange(true)) {
      log::warn(kLog, "command {} answered twice; the later answer was dropped", command);
      return;
    }
    send(ok, std::move(json));
  }

  ~State() {
    if (answered.load()) return;
    log::warn(kLog, "command {} ended without an answer", command);
    answered.store(true);
    // An exception leaving a destructor would end the program, so a failed send is swallowed.
    try {
      send(false, json::write(std::string(kNoAnswerText)));
    } catch (...) {
      // Nothing can reach the page any more; the web view answers the call when it lets go.
    }
  }
};

Reply::Reply(platform::CommandReply send, std::string command) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->command = std::move(command);
}

void Reply::ok_json(std::string json) {
  state_->answer(true, std::move(json));
}

void Reply::fail(std::string_view sentence) {
  // The sentence is written as a JSON string, quotes and escapes included, since the page's
  // callback takes JSON text.
  state_->answer(false, json::write(std::string(sentence)));
}

void Reply::fail_json(std::string json) {
  state_->answer(false, std::move(json));
}

bool Reply::answered() const {
  return state_->answered.load();
}

// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(InlineTarget& target)
    : target_(target), in_order_(asio::make_strand(blocking_pool().get_executor())) {}

// Checks the name, then where the command runs, then that the slot is free. Registering
// update_state through as_task, for example, throws "command `update_state` runs on the event-loop
// thread, not as registered". No caller asks for Runs::dispatcher, so commands answered inline are
// refused by the same comparison.
std::size_t Dispatcher::slot_for(std::string_view name, Runs wanted) {
  auto index = find_command(name);
  if (!index) throw std::logic_error(fmt::format("`{}` is not a command", name));
  const Runs runs = command_table()[*index].runs;
  if (runs != wanted)
    throw std::logic_error(
        fmt::format("command `{}` {}, not as registered", name, runs_text(runs)));
  if (!std::holds_alternative<std::monostate>(bodies_[*index]))
    throw std::logic_error(fmt::format("command `{}` is registered twice", name));
  return *index;
}

void Dispatcher::on_main_thread(std::string_view name, MainThreadBody body) {
  bodies_[slot_for(name, Runs::main_thread)] = std::move(body);
}

void Dispatcher::as_task(std::string_view name, TaskBody body) {
  bodies_[slot_for(name, Runs::task)] = std::move(body);
}

void Dispatcher::on_blocking_pool(std::string_view name, BlockingBody body) {
  bodies_[slot_for(name, Runs::task)] = OnBlockingPool{std::move(body)};
}

void Dispatcher::in_order(std::string_view name, BlockingBody body) {
  // The table marks these commands as tasks, just like the pooled ones; the wrapper type in the
  // slot is what sends them to the strand. Without the two wrappers both bodies would be the same
  // type in the variant.
  bodies_[slot_for(name, Runs::task)] = InOrder{std::move(body)};
}

bool Dispatcher::registered(std::string_view name) const {
  auto index = find_command(name);
  // Also false for the commands answered inline, whose slots stay empty.
  return index && !std::holds_alternative<std::monostate>(bodies_[*index]);
}

bool Dispatcher::invoke(const std::string& window, const std::string& command,
                        const std::string& args_json, platform::CommandReply reply) {
  auto index = find_command(command);
  // Must come before the reply is moved, as the caller gets it back untouched for an unknown name.
  if (!index) return false;
  const CommandName& entry = command_table()[*index];
  // The arguments stay unparsed text until a body reads one, so malformed JSON shows up as that
  // argument's refusal, and a body that reads none never notices it.
  Call call{window, std::string(entry.name), Args(std::string(entry.name), args_json)};
  Reply answer(std::move(reply), call.command);

  if (entry.runs == Runs::dispatcher) {
    try {
      answer_inline(call, answer);
    } catch (...) {
      fail_with_exception(answer, call.command, std::current_exception());
    }
    return true;
  }

  Body& body = bodies_[*index];
  if (std::holds_alternative<std::monostate>(body)) {
    answer.fail(kNotAvailableText);
  } else if (auto* on_main = std::get_if<MainThreadBody>(&body)) {
    try {
      (*on_main)(call, answer);
    } catch (...) {
      fail_with_exception(answer, call.command, std::current_exception());
    }
    // Does nothing after an exception, which has already been turned into an answer.
    must_have_answered(answer, call.command);
  } else if (auto* task = std::get_if<TaskBody>(&body)) {
    // The body is copied into the task, and the task's name comes from the table entry because
    // `call` is moved away in the same expression.
    spawn(run_task(*task, std::move(call), std::move(answer)), std::string(entry.name));
  } else if (auto* pooled = std::get_if<OnBlockingPool>(&body)) {
    spawn(run_on_blocking_pool(pooled->body, std::move(call), std::move(answer)),
          std::string(entry.name));
  } else {
    // Posted here, on the event-loop thread, so the strand's order is the pages' order.
    asio::post(in_order_, [body = std::get<InOrder>(body).body, call = std::move(call),
                           answer = std::move(answer)]() mutable {
      // No task surrounds this handler, so an exception has to be caught here to reach the page.
      try {
        body(call, answer);
      } catch (...) {
        fail_with_exception(answer, call.command, std::current_exception());
      }
      must_have_answered(answer, call.command);
    });
  }
  // True means that the name was known and the reply was taken over, even where the answer is a
  // failure or is still to come.
  return true;
}

void Dispatcher::answer_inline(const Call& call, Reply& reply) {
  const std::string& name = call.command;
  if (name == "notes_stop") {
    // The stop runs on the hotkey worker, in order with the hotkey jobs, never here.
    target_.queue_notes_stop();
    reply.null();
  } else if (name == "configure_hotkeys") {
    reply.fail(kNotOnThisSystemText);
  } else if (name == "update_open_notes") {
    // A missing or null version is passed on as not given; a value of the wrong kind is refused.
    auto version = call.args.get_optional<std::string>("version");
    if (!version) return reply.fail(version.error());
    reply.send(target_.open_release_notes(std::move(*version)));
  } else if (name == "login_google_cancel") {
    target_.cancel_google_sign_in();
    reply.null();
  } else if (name == "came_back_after_update") {
    // Asking clears the flag, so a second call gets false.
    reply.ok(target_.take_came_back_after_update());
  } else {
    // Reached when the table marks a command for the dispatcher but no branch above handles it;
    // invoke turns the exception into the page's failing answer.
    throw std::logic_error(fmt::format("command `{}` has no inline body", name));
  }
}

}  // namespace vesko::lib

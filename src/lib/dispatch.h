// The one entry every command call of every page reaches. It finds the command by name, runs
// the body that its subsystem registered (on the event-loop thread, or as a task on the
// runtime, or as a task whose work runs on the blocking pool), and answers five small commands
// itself.
//
// Subsystems register their bodies from the setup hook, on the event-loop thread, before the
// first window shows a page; the registry takes no lock because nothing registers later.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/strand.hpp>

#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "lib/command_table.h"
#include "platform/webview_bridge.h"

namespace vesko::lib {

// What a command answers when its subsystem has not registered a body.
inline constexpr std::string_view kNotAvailableText = "This isn't available yet.";
// What a call gets when its body ended without answering it.
inline constexpr std::string_view kNoAnswerText = "The command ended without an answer.";
// The one answer of configure_hotkeys: hotkeys are set in the settings form here.
inline constexpr std::string_view kNotOnThisSystemText = "Not on this system.";

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The arguments of one call: one JSON object whose keys are the argument names. Values are
// read by the records' own readers, so a refusal carries the reader's reason ("invalid type:
// null, expected i64"), without a position, inside the invalid-args text.
class Args {
 public:
  Args(std::string command, std::string json)
      : command_(std::move(command)), json_(std::move(json)) {}

  // A required argument: a missing key and a null are refused like any value of the wrong kind
  // (a null is fine only where T itself takes one, as std::optional or json::Value do).
  template <class T>
  Result<T> get(std::string_view key) const;

  // An optional argument: a missing key and a null both mean not given.
  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const;

  const std::string& json() const { return json_; }

 private:
  template <class T>
  Result<std::optional<T>> read(std::string_view key, bool required) const;
  std::string refusal(std::string_view key, std::string_view reason) const;

  std::string command_;
  std::string json_;
};

struct Call {
  std::string window;   // "main", "pill" or "overlay"
  std::string command;  // the name as the table holds it
  Args args;
};

// The answer channel of one call. Copies share one channel, and the page gets exactly one
// answer: a later answer is dropped and logged; when the last copy goes without anyone having
// answered, the page gets kNoAnswerText. Any thread may answer.
class Reply {
 public:
  Reply(platform::CommandReply send, std::string command);

  // Resolves the page's promise with a JSON value's text.
  void ok_json(std::string json);
  void null() { ok_json("null"); }
  template <class T>
  void ok(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      ok_json(json::write(std::string(std::string_view(value))));
    else
      ok_json(json::write(value));
  }
  // Rejects the page's promise with a sentence.
  void fail(std::string_view sentence);
  // Rejects it with a JSON value's text: the one command whose rejection is a record.
  void fail_json(std::string json);
  // The value of a successful result, or its error sentence.
  template <class T>
  void send(const Result<T>& result) {
    if (!result) return fail(result.error());
    if constexpr (std::is_void_v<T>)
      null();
    else
      ok(result.value());
  }

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs on the event-loop thread and answers before it returns.
using MainThreadBody = std::function<void(const Call&, Reply&)>;
// Started as a task on the runtime; the coroutine answers when it is done.
using TaskBody = std::function<Task<void>(Call, Reply)>;
// Runs on the blocking pool, from a task, and answers before it returns.
using BlockingBody = std::function<void(const Call&, Reply&)>;

// What the commands the dispatcher answers itself reach of the rest of the program. Each is
// called on the event-loop thread and returns at once.
class InlineTarget {
 public:
  virtual ~InlineTarget() = default;
  // Puts the stop of the running note session on the hotkey worker, behind the hotkey jobs
  // already waiting; never waits for it. Nothing when no session runs.
  virtual void queue_notes_stop() = 0;
  // Opens the release notes of a version, or the list of releases; the error is the opener's.
  virtual Status open_release_notes(std::optional<std::string> version) = 0;
  // Ends the Google sign-in that waits for the browser, if one does.
  virtual void cancel_google_sign_in() = 0;
  // The came-back-after-update flag that the reopen-window marker set at start, read and
  // cleared in one step: only the first call after an update's restart sees true.
  virtual bool take_came_back_after_update() = 0;
};

class Dispatcher final : public platform::CommandHandler {
 public:
  // The target is kept for the life of the dispatcher.
  explicit Dispatcher(InlineTarget& target);

  // Registration. Each throws std::logic_error for a name that is not a command, a command
  // that runs elsewhere, one the dispatcher answers itself, or one registered before: all of
  // them mistakes in the program, found on its first start.
  void on_main_thread(std::string_view name, MainThreadBody body);
  void as_task(std::string_view name, TaskBody body);
  void on_blocking_pool(std::string_view name, BlockingBody body);
  // On the blocking pool too, but one at a time and in the order the pages called: for the
  // commands that write settings.json, so that a change never ends before one called earlier
  // and an earlier one never undoes a later one. The work is queued before invoke returns.
  void in_order(std::string_view name, BlockingBody body);

  bool registered(std::string_view name) const;

  // The shell calls this on the event-loop thread, once per call, in the pages' order. False,
  // with `reply` untouched, when no command has that name.
  bool invoke(const std::string& window, const std::string& command, const std::string& args_json,
              platform::CommandReply reply) override;

 private:
  struct OnBlockingPool {
    BlockingBody body;
  };
  struct InOrder {
    BlockingBody body;
  };
  using Body = std::variant<std::monostate, MainThreadBody, TaskBody, OnBlockingPool, InOrder>;

  std::size_t slot_for(std::string_view name, Runs wanted);
  void answer_inline(const Call& call, Reply& reply);

  InlineTarget& target_;
  std::array<Body, kCommandCount> bodies_;
  // The queue of the in_order commands.
  asio::strand<asio::thread_pool::executor_type> in_order_;
};

// -------------------------------------------------------------------------------------------

template <class T>
Result<T> Args::get(std::string_view key) const {
  auto value = read<T>(key, true);
  if (!value) return err(std::move(value).error());
  return std::move(**value);
}

template <class T>
Result<std::optional<T>> Args::get_optional(std::string_view key) const {
  return read<T>(key, false);
}

template <class T>
Result<std::optional<T>> Args::read(std::string_view key, bool required) const {
  try {
    json::Reader r(json_);
    if (r.peek() != json::Reader::Tok::object)
      return err(refusal(key, "the arguments are not a JSON object"));
    r.begin_object("a map");
    std::string scratch;
    std::string_view name;
    while (r.next_key(name, scratch)) {
      const bool wanted = name == key;
      r.value();
      if (!wanted) {
        r.skip_value();
        continue;
      }
      if (!required && r.read_null()) return std::optional<T>{};
      T v{};
      json::Codec<T>::read(r, v);
      return std::optional<T>(std::move(v));
    }
    if (required)
      return err(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    return std::optional<T>{};
  } catch (const json::Error& e) {
    return err(refusal(key, e.message));
  }
}

}  // namespace vesko::lib

// The shapes many command bodies share. A store command reads the call's arguments in order,
// runs one store step with them on the blocking pool and answers with what the step gave; a
// subsystem command answers with what one task of a subsystem gives.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "store/history.h"

namespace vesko::lib {

template <std::size_t N>
using ArgKeys = std::array<std::string_view, N>;

// An argument that may be missing or null: read as std::optional<T>.
template <class T>
struct OptionalArg {};

template <class T>
struct ArgReader {
  using type = T;
  static Result<T> read(const Args& args, std::string_view key) { return args.get<T>(key); }
};

template <class T>
struct ArgReader<OptionalArg<T>> {
  using type = std::optional<T>;
  static Result<std::optional<T>> read(const Args& args, std::string_view key) {
    return args.get_optional<T>(key);
  }
};

template <class... T>
using ArgValues = std::tuple<typename ArgReader<T>::type...>;

template <class A, class V>
bool read_one_arg(const Args& args, std::string_view key, V& value,
                  std::optional<std::string>& refused) {
  auto got = ArgReader<A>::read(args, key);
  if (!got) {
    refused = std::move(got).error();
    return false;
  }
  value = std::move(*got);
  return true;
}

template <class... T, std::size_t... I>
Result<ArgValues<T...>> read_args_in_order(const Args& args, const ArgKeys<sizeof...(T)>& keys,
                                           std::index_sequence<I...>) {
  ArgValues<T...> values;
  std::optional<std::string> refused;
  if (!(read_one_arg<T>(args, keys[I], std::get<I>(values), refused) && ...))
    return err(std::move(*refused));
  return values;
}

// The arguments under `keys`, read in order as T...; the first refusal is the error.
template <class... T>
Result<ArgValues<T...>> read_args(const Args& args, const ArgKeys<sizeof...(T)>& keys) {
  return read_args_in_order<T...>(args, keys, std::index_sequence_for<T...>{});
}

// step(history, args...) on the blocking pool. The closure is named before the co_await on
// purpose: g++ 12 mishandles temporaries with non-trivial captures there.
template <class Step, class... T>
auto run_store_step(store::History& history, Step step, std::tuple<T...> args) {
  auto work = [&history, step = std::move(step), args = std::move(args)] {
    return std::apply([&](const T&... a) { return step(history, a...); }, args);
  };
  return blocking(std::move(work));
}

// The answer of a store read: the step's value, or its error's sentence.
struct SendResult {
  template <class R>
  Task<void> operator()(R done, Reply reply) const {
    reply.send(done);
    co_return;
  }
};

// The body of a command: reads the arguments named in `keys` as T..., runs `step` with the
// store and them, and hands the step's result and the reply to `answer`.
template <class... T, class Step, class Answer>
Task<void> run_store_command(App& app, ArgKeys<sizeof...(T)> keys, Step step, Answer answer,
                             Call call, Reply reply) {
  auto args = read_args<T...>(call.args, keys);
  if (!args) co_return reply.fail(args.error());
  auto stepping = run_store_step(*app.history, std::move(step), std::move(*args));
  auto done = co_await std::move(stepping);
  co_await answer(std::move(done), std::move(reply));
}

template <class... T, class Step, class Answer = SendResult>
TaskBody store_command(App& app, ArgKeys<sizeof...(T)> keys, Step step, Answer answer = {}) {
  return [&app, keys, step = std::move(step), answer = std::move(answer)](Call call, Reply reply) {
    return run_store_command<T...>(app, keys, step, answer, std::move(call), std::move(reply));
  };
}

template <class S, class Run>
Task<void> run_subsystem_command(S& subsystem, Run run, Reply reply) {
  auto running = run(subsystem);
  reply.send(co_await std::move(running));
}

// The body of a command that takes no arguments: what run(subsystem) gives. The commands are
// registered before the setup makes the subsystems, and called only after it: the body reads
// `owner` when it runs.
template <class S, class Run>
TaskBody subsystem_command(const std::unique_ptr<S>& owner, Run run) {
  return [&owner, run](Call, Reply reply) {
    return run_subsystem_command(*owner, run, std::move(reply));
  };
}

}  // namespace vesko::lib

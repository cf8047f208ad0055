/*
 * Turns the dispatcher's callback answers into values a test can block on. call_command waits on a
 * future that the callback fills, and call_parsed reads the resulting JSON into a CommandAnswer.
 */
#include "support/command_call.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace vesko::testing_support {

RawAnswer call_command(lib::Dispatcher& dispatcher, const std::string& command,
                       const std::string& args, std::chrono::milliseconds wait) {
  // The callback holds its own share of the promise, so an answer arriving after the wait has
  // timed out still has somewhere to go.
  auto promise = std::make_shared<std::promise<RawAnswer>>();
  auto future = promise->get_future();
  const bool known = dispatcher.invoke("main", command, args, [promise](bool ok, std::string json) {
    promise->set_value({true, ok, std::move(json)});
  });
  EXPECT_TRUE(known) << command;
  if (!known) return {};
  if (future.wait_for(wait) != std::future_status::ready) {
    ADD_FAILURE() << command << " never answered";
    return {};
  }
  return future.get();
}

std::string CommandAnswer::sentence() const {
  return value.as_string() ? *value.as_string() : "<not a text>";
}

const json::Value& CommandAnswer::operator[](std::string_view key) const {
  // Static because a reference to it is returned.
  static const json::Value missing{"<missing>"};
  const json::Value* v = value.find(key);
  return v ? *v : missing;
}

CommandAnswer call_parsed(lib::Dispatcher& dispatcher, const std::string& command,
                          const std::string& args) {
  auto raw = call_command(dispatcher, command, args);
  // call_command has already failed the test here, so there is nothing to parse.
  if (!raw.answered) return {};
  auto value = json::parse<json::Value>(raw.json);
  EXPECT_TRUE(value) << raw.json;
  return {raw.ok, value ? *value : json::Value{}};
}

}  // namespace vesko::testing_support

// Calls one command through the dispatcher as a page would and waits for its one answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/json.h"
#include "lib/dispatch.h"

namespace vesko::testing_support {

struct RawAnswer {
  bool answered = false;
  bool ok = false;
  std::string json;  // the reply, or the rejection, as JSON text
};

// Fails the test when the name is unknown or no answer comes within `wait`.
RawAnswer call_command(lib::Dispatcher& dispatcher, const std::string& command,
                       const std::string& args,
                       std::chrono::milliseconds wait = std::chrono::seconds(10));

// An answer read as JSON.
struct CommandAnswer {
  bool ok = false;
  json::Value value;  // the reply, or the rejection's sentence as a string
  std::string sentence() const;
  std::string text() const { return json::write(value); }
  // A field of the reply; "<missing>" when it has none.
  const json::Value& operator[](std::string_view key) const;
};

// call_command, its answer parsed; an answer that isn't JSON fails the test.
CommandAnswer call_parsed(lib::Dispatcher& dispatcher, const std::string& command,
                          const std::string& args = "{}");

}  // namespace vesko::testing_support

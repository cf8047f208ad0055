// Calls one command through the dispatcher as a page would and waits for its one answer.
#pragma once

#include <chrono>
#include <string>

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

}  // namespace vesko::testing_support

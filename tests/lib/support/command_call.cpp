#include "support/command_call.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace vesko::testing_support {

RawAnswer call_command(lib::Dispatcher& dispatcher, const std::string& command,
                       const std::string& args, std::chrono::milliseconds wait) {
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

}  // namespace vesko::testing_support

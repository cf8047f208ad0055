// A stand-in command table for the web views: named bodies, a log of every call, and replies
// that can be held back and given later from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview_bridge.h"

namespace vesko::testing {

class FakeCommands : public platform::CommandHandler {
 public:
  struct Call {
    std::string window;
    std::string command;
    std::string args;
  };
  using Body = std::function<void(const Call&, platform::CommandReply&)>;

  void add(std::string name, Body body) { bodies_[std::move(name)] = std::move(body); }
  // A command that answers at once with ok and `json`.
  void answer(std::string name, bool ok, std::string json) {
    add(std::move(name),
        [ok, json](const Call&, platform::CommandReply& reply) { reply(ok, json); });
  }
  // A command whose replies wait in held() until the test gives them.
  void hold(std::string name) {
    add(std::move(name), [this](const Call&, platform::CommandReply& reply) {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(reply));
    });
  }

  std::vector<platform::CommandReply> take_held() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool invoke(const std::string& window, const std::string& command, const std::string& args,
              platform::CommandReply reply) override {
    auto it = bodies_.find(command);
    if (it == bodies_.end()) return false;
    Call call{window, command, args};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    it->second(call, reply);
    return true;
  }

 private:
  std::map<std::string, Body> bodies_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<platform::CommandReply> held_;
};

}  // namespace vesko::testing

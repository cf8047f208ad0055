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

// What the main window asks for as it starts: an empty library, nothing pending.
inline void answer_main_window_start(FakeCommands& c) {
  c.answer("google_available", true, "false");
  c.answer("usage", true, R"({"quota":{"used_seconds":60,"daily_seconds":1800}})");
  c.answer("pause_hotkey", true, "null");
  c.answer("came_back_after_update", true, "false");
  c.answer("notes_state", true,
           R"({"phase":"idle","title":"","started_ms":0,"seconds":0,"max_seconds":14400,)"
           R"("chunks":[],"waiting":0,"error":null,"skipped":[],"write_error":null,)"
           R"("notice":null,"segments":[],"summary":null,"transcript_path":null,)"
           R"("note_id":null,"audio_path":null,"keep_audio":true,"bookmarks":[]})");
  c.answer("notes_sources", true,
           R"({"supported":true,"microphone":"Mic","computer":"Speakers","reason":null,)"
           R"("notice":null})");
  c.answer("library_list", true, "[]");
  c.answer("library_tags", true, "[]");
  c.answer("history_search", true, "[]");
  c.answer("dictation_failed_list", true, "[]");
  c.answer("todo_open_count", true, "0");
  c.answer("import_state", true, "null");
  c.answer("recover_pending", true, R"({"ids":[],"running":[]})");
  c.answer("voices_info", true, R"({"enabled":true,"people":[]})");
  c.answer("whats_new", true, "null");
  c.answer("update_state", true,
           R"({"phase":"none","version":null,"notes":null,"percent":null,"error":null,)"
           R"("hint":null,"snoozed":false,"restart_requested":false,"button":null})");
  c.answer("ui_active", true, "null");
  c.answer("tray_shown", true, "true");
}

}  // namespace vesko::testing

// A stand-in for what the tray acts on: the states it reads, and the calls it makes in order.
#pragma once

#include <string>
#include <vector>

#include "shell/tray.h"

namespace vesko::testing {

class FakeTarget final : public shell::TrayTarget {
 public:
  Settings clone_settings() override { return settings; }
  bool signed_in() override { return token; }
  DictationStatus read_status() override { return status; }
  shell::TrayPillView pill_view() override { return pill; }
  void show_main_window() override { calls.push_back("show main"); }
  void queue_notes_toggle_job() override { calls.push_back("toggle notes"); }
  void force_pill_shown() override { calls.push_back("force pill"); }
  void request_update_now() override { calls.push_back("update now"); }
  void quit_app() override { calls.push_back("quit"); }

  Settings settings;
  bool token = true;
  DictationStatus status = DictationStatus::idle;
  shell::TrayPillView pill;
  std::vector<std::string> calls;
};

}  // namespace vesko::testing

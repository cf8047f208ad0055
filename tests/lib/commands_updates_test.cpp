#include "lib/commands_updates.h"
#include "common/inline_target.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "common/temp_dir.h"
#include "common/tray_lines.h"
#include "shell/emitter.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;

// Work that never holds a restart back.
class NothingBusy final : public updates::WorkInProgress {
 public:
  bool busy() override { return false; }
};

// The update commands over an application with nothing busy, its configuration folder private.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    auto emitter = std::make_unique<shell::RecordingEmitter>();
    emitter_ = emitter.get();
    app_.emitter = std::move(emitter);
    app_.notice = std::make_unique<updates::Notice>(*app_.emitter, tray_);
    register_update_commands(dispatcher_, app_, std::make_shared<NothingBusy>());
  }

  bool emitted(std::string_view name) {
    for (const auto& e : emitter_->take()) {
      if (e.name == name) return true;
    }
    return false;
  }

  testing_support::TempDir config_{"vesko-update-commands"};
  testing_support::RecordingTrayLines tray_;
  App app_;
  shell::RecordingEmitter* emitter_ = nullptr;
  Dispatcher dispatcher_{testing_support::no_inline_target()};
};

TEST_F(UpdateCommands, UpdateNowWithAReadyUpdateRestartsAtOnceAndReportsAFailedInstall) {
  app_.notice->set_update_found("0.9.1", std::nullopt);
  app_.notice->set_update_ready("0.9.1");
  // Nothing was downloaded in this process, so the installer has nothing to run.
  auto answer = testing_support::call_command(dispatcher_, "update_now", "{}");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");

  // The failed restart's last act is the tray line going back from "restarting"; the task
  // still holds the notice and the tray until that call returns.
  ASSERT_TRUE(tray_.wait_for_update_texts(
      {"Restarting when you're done\u2026", "Restart to update to 0.9.1"}));
  const UpdateState s = app_.notice->current_update_state();
  EXPECT_EQ(s.hint, std::string(updates::kRestartFailedHint));
  EXPECT_EQ(s.phase, UpdatePhase::ready);
  EXPECT_FALSE(s.restart_requested);
  EXPECT_TRUE(emitted("update-restarting"));
  // The user asked, so the reopen-window marker was written; the failure took it back.
  EXPECT_TRUE(app_.came_back_after_update);
  EXPECT_FALSE(fs::exists(config_ / "com.korvenal.vesko" / "reopen-window"));
  EXPECT_FALSE(fs::exists(config_ / "com.korvenal.vesko" / "start-quietly"));
}

TEST_F(UpdateCommands, UpdateNowWithAKnownUpdateWakesTheCheck) {
  app_.notice->set_update_found("0.9.1", std::nullopt);
  app_.notice->set_update_check_failed(updates::UpdateErrorKind::unreachable);
  ASSERT_TRUE(testing_support::call_command(dispatcher_, "update_now", "{}").ok);
  EXPECT_TRUE(app_.notice->current_update_state().restart_requested);
  EXPECT_TRUE(app_.notice->take_wake_permit());
}

}  // namespace
}  // namespace vesko::lib

// The settings page's AI tools switch and texts, through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/inline_target.h"
#include "common/settings_target.h"
#include "common/temp_dir.h"
#include "common/tray_lines.h"
#include "lib/commands_settings.h"
#include "mcp/client_setup.h"
#include "platform/fakes.h"
#include "shell/emitter.h"
#include "support/command_call.h"

namespace vesko::lib {
namespace {

namespace fs = std::filesystem;

class McpCommands : public ::testing::Test {
 protected:
  // The settings file is saved from the same defaults that Core receives, so disk and memory start
  // out equal. ASSERT macros return from the function and can't be used in a constructor, so a
  // failed save throws instead.
  McpCommands() {
    settings_path = dir / "config" / "settings.json";
    if (!save_settings_file(default_settings(), settings_path))
      throw std::runtime_error("no settings file");
    app.emitter = std::make_unique<shell::RecordingEmitter>();
    app.tray = std::make_unique<testing_support::RecordingTray>();
    // Core is handed the emitter and tray by dereferencing their pointers, so both have to be
    // created before this line.
    app.core = std::make_unique<Core>(settings_path, default_settings(), std::nullopt, credentials,
                                      *app.emitter, *app.tray);
    register_settings_commands(dispatcher, app, target);
  }

  testing_support::RawAnswer call(const std::string& command, const std::string& args = "{}") {
    return testing_support::call_command(dispatcher, command, args);
  }

  // Members are destroyed in reverse order: the dispatcher goes before the target and app its
  // commands were registered with, and the credentials outlive the Core that was given them.
  testing_support::TempDir dir{"vesko-mcp-commands"};
  fs::path settings_path;
  platform::FakeCredentialStore credentials;
  App app;
  testing_support::TestSettingsTarget target;
  Dispatcher dispatcher{testing_support::no_inline_target()};
};

TEST_F(McpCommands, TheSwitchIsSavedAndTheTextsFollowIt) {
  auto info = call("mcp_info");
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.json, json::write(mcp::mcp_client_setup(false, mcp::executable_path())));

  // The switch starts off, so turning it on first makes each pass a real change; a call that did
  // nothing would fail the first pass.
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    auto set = call("mcp_set_enabled", enabled ? R"({"enabled":true})" : R"({"enabled":false})");
    ASSERT_TRUE(set.ok) << set.json;
    EXPECT_EQ(set.json, "null");
    // Reading the file itself, and not Core's copy, shows that the new value reached the disk.
    std::ifstream in(settings_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read_settings_text(text)->mcp_enabled, enabled);
    auto now = call("mcp_info");
    EXPECT_EQ(now.json, json::write(mcp::mcp_client_setup(enabled, mcp::executable_path())));
  }
}

TEST_F(McpCommands, AFailedWriteKeepsTheSwitchAndSaysWhy) {
  auto missing = call("mcp_set_enabled", "{}");
  EXPECT_FALSE(missing.ok);

  // A file where the settings file's folder should be makes the write fail.
  fs::remove_all(settings_path.parent_path());
  // The temporary stream is closed at the end of this statement, so a plain file named "config" is
  // in place before the command runs.
  std::ofstream(settings_path.parent_path()) << "in the way";
  auto set = call("mcp_set_enabled", R"({"enabled":true})");
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.json.find(settings_path.parent_path().string()), std::string::npos) << set.json;
  // The value in memory must stay off too, or the page would show a switch that is lost at the
  // next start.
  EXPECT_FALSE(app.core->clone_settings().mcp_enabled);
}

}  // namespace
}  // namespace vesko::lib

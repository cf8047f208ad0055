/*
 * Runs Core against a real settings file in a temporary folder, with a fake credential store and
 * with an emitter and a tray that record what they are told. A test first seeds the file and the
 * store, since create() reads the settings on its way to building a Core. It then changes the
 * account, status or error and compares three views of the result: Core's own getters, the
 * recorded tray lines and events, and what is left on disk or in the store.
 */
#include "dictation/core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/folders.h"
#include "common/tray_lines.h"
#include "platform/fakes.h"
#include "shell/settings.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests apart. A repeat
    // within one process gets the same path, hence the removal before the folder is made.
    dir_ = fs::temp_directory_path() /
           ("vesko-core-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, so the text is flushed and the file closed when the statement ends,
  // before create() reads it. Each call replaces the whole file.
  void write_settings(const std::string& text) { std::ofstream(path_) << text; }
  // Every call reads the file afresh, so a second call in a test stands for a restart of the
  // program with the same credential store.
  std::unique_ptr<Core> create() {
    return Core::create(read_core_start(path_, keyring_), keyring_, emitter_, tray_);
  }

  fs::path dir_, path_;
  platform::FakeCredentialStore keyring_;
  shell::RecordingEmitter emitter_;
  testing_support::RecordingTray tray_;
};

TEST_F(CoreTest, ReadsTheTokenOnlyForTheUserTheSettingsName) {
  keyring_.entries[{std::string(kAppIdentifier), "ana"}] = "t-ana";
  keyring_.entries[{std::string(kAppIdentifier), "bo"}] = "t-bo";
  write_settings(R"({"username":"ana"})");
  auto core = create();
  EXPECT_EQ(core->clone_token(), "t-ana");
  EXPECT_EQ(signed_in_account(core->clone_settings().username, *core), "ana");

  // Both tokens are still in the store here, so the missing token can only come from the missing
  // name.
  write_settings("{}");
  auto signed_out = create();
  EXPECT_EQ(signed_out->clone_token(), std::nullopt);
  // A name alone doesn't count as signed in: this Core holds no token.
  EXPECT_EQ(signed_in_account(std::string("ana"), *signed_out), std::nullopt);
}

TEST_F(CoreTest, ResetSettingsAreToldAsTheLastErrorAndTheOldFileIsKept) {
  // A lone 0xE9 byte is é in Latin-1 but invalid in UTF-8, so the file can't be read as JSON text.
  const std::string latin1 = "{\"username\":\"ana\",\"vocabulary\":\"Caf\xe9 Ol\xe9\"}";
  write_settings(latin1);
  auto core = create();
  // One bad value resets everything, the readable username included.
  EXPECT_EQ(core->clone_settings(), default_settings());
  auto told = core->last_error();
  ASSERT_TRUE(told);
  EXPECT_NE(told->find((dir_ / "settings.json.bad").string()), std::string::npos) << *told;
  std::ifstream kept(dir_ / "settings.json.bad", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), latin1);

  // The next change writes valid settings; the copy stays, and the next start has nothing to tell.
  ASSERT_TRUE(core->mark_setup_done(true).ok());
  EXPECT_FALSE(create()->last_error());
  EXPECT_TRUE(fs::exists(dir_ / "settings.json.bad"));
}

TEST_F(CoreTest, SignOutForgetsNameAndTokenThenTellsTrayAndPages) {
  keyring_.entries[{std::string(kAppIdentifier), "ana"}] = "t-ana";
  write_settings(R"({"username":"ana","server_url":"https://example.test"})");
  auto core = create();

  core->sign_out();

  EXPECT_EQ(core->clone_token(), std::nullopt);
  EXPECT_EQ(core->clone_settings().username, std::nullopt);
  EXPECT_EQ(core->clone_settings().server_url, "https://example.test");
  EXPECT_TRUE(keyring_.entries.empty());
  // The comparison is exact: a second tray line would fail it too.
  EXPECT_EQ(tray_.take(), std::vector<std::string>{"account -"});
  auto sent = emitter_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "signed-out");
  EXPECT_EQ(sent[0].payload, "null");
  // The file was rewritten without the name.
  EXPECT_EQ(load_settings_file(path_).username, std::nullopt);
}

TEST_F(CoreTest, SignOutStillDropsTheTokenWhenTheSettingsCannotBeWritten) {
  keyring_.entries[{std::string(kAppIdentifier), "ana"}] = "t-ana";
  write_settings(R"({"username":"ana","setup_done":false})");
  auto core = create();
  // A folder where the temporary file must go makes every write fail.
  fs::create_directory(dir_ / "settings.json.tmp");

  core->sign_out();

  EXPECT_EQ(core->clone_token(), std::nullopt);
  EXPECT_EQ(core->clone_settings().username, "ana");  // memory and file agree
  EXPECT_TRUE(keyring_.entries.empty());
  // The folder still blocks the write, and the refused change must not linger in memory either.
  EXPECT_FALSE(core->mark_setup_done(true).ok());
  EXPECT_FALSE(core->clone_settings().setup_done);
}

TEST_F(CoreTest, SigningInAsSomeoneElseRemovesThePreviousToken) {
  const std::string app(kAppIdentifier);
  keyring_.entries[{app, "ana"}] = "t-ana";
  // A bystander's entry, which shows that only the previous account's token is removed.
  keyring_.entries[{app, "dee"}] = "kept";
  write_settings(R"({"username":"ana","server_url":"https://example.test"})");
  auto core = create();

  // The sign-in stores the new token first, then saves the account.
  keyring_.entries[{app, "ana"}] = "t-ana-2";
  // Saving the same name again must not treat it as the previous account, or the token just stored
  // would be lost.
  ASSERT_TRUE(core->set_account("https://example.test", "ana").ok());
  EXPECT_EQ(keyring_.entries.at({app, "ana"}), "t-ana-2");

  keyring_.entries[{app, "bo"}] = "t-bo";
  ASSERT_TRUE(core->set_account("https://example.test", "bo").ok());
  EXPECT_FALSE(keyring_.entries.contains({app, "ana"}));
  EXPECT_EQ(keyring_.entries.at({app, "bo"}), "t-bo");
  EXPECT_EQ(keyring_.entries.at({app, "dee"}), "kept");

  // A save that fails keeps the account the settings still name, token and all.
  fs::create_directory(dir_ / "settings.json.tmp");
  keyring_.entries[{app, "cy"}] = "t-cy";
  EXPECT_FALSE(core->set_account("https://example.test", "cy").ok());
  EXPECT_EQ(keyring_.entries.at({app, "bo"}), "t-bo");
  EXPECT_EQ(core->clone_settings().username, "bo");
}

TEST_F(CoreTest, StatusAndErrorReachTheTrayAndEveryWindow) {
  auto core = create();

  core->set_status(DictationStatus::recording);
  core->set_error("The microphone is busy.");
  // Clearing the error is announced as well, as "tooltip -" and a null payload, so three calls
  // give three events.
  core->set_error(std::nullopt);

  EXPECT_EQ(core->read_status(), DictationStatus::recording);
  EXPECT_EQ(core->last_error(), std::nullopt);
  EXPECT_EQ(tray_.take(), (std::vector<std::string>{
                              "status recording", "tooltip The microphone is busy.", "tooltip -"}));
  auto sent = emitter_.take();
  ASSERT_EQ(sent.size(), 3u);
  // Payloads are JSON, so text arrives with its quotes.
  EXPECT_EQ(sent[0].payload, "\"recording\"");
  EXPECT_EQ(sent[1].payload, "\"The microphone is busy.\"");
  EXPECT_EQ(sent[2].payload, "null");
  for (const auto& e : sent) EXPECT_EQ(e.windows, kAllWindows);
}

}  // namespace
}  // namespace vesko

// What the program keeps for the user alone (the library, dictation clips, the log, settings)
// is created 0600 in 0700 folders whatever the umask, and an older install's open files and
// folders are closed up when the program next writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/folders.h"
#include "common/temp_dir.h"
#include "dictation/settings_file.h"
#include "lib/log_file.h"
#include "store/entries.h"
#include "store/erase.h"
#include "store/history.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The umask of a person who shares everything by default.
class PrivateData : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(0); }
  void TearDown() override { ::umask(old_mask_); }
  testing_support::TempDir root_{"vesko-private"};
  mode_t old_mask_ = 0;
};

TEST_F(PrivateData, EveryWriterMakesOwnerOnlyFilesInOwnerOnlyFolders) {
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<std::string> files;
    std::function<void()> write;
  };
  const fs::path data = root_ / "data" / "com.korvenal.vesko";
  const fs::path clips = data / "recordings";
  const fs::path state = root_ / "state";
  const fs::path config = root_ / "config" / "com.korvenal.vesko";
  std::vector<float> samples(1600, 0.0f);
  auto wav = [](const store::ClipAudio&) -> Result<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>{'R', 'I', 'F', 'F'};
  };
  // Open while the modes are looked at: the last connection to close removes the log files.
  std::unique_ptr<store::History> library;
  const Case cases[] = {
      {"library",
       data,
       {"history.db", "history.db-wal", "history.db-shm"},
       [&] {
         library.reset();
         library = std::make_unique<store::History>((data / "history.db").string());
         store::NewEntry e;
         e.created_ms = 1;
         e.text = "said in private";
         ASSERT_TRUE(store::insert_entry(*library, e).ok());
         for (const char* f : {"history.db", "history.db-wal", "history.db-shm"})
           ASSERT_TRUE(fs::exists(data / f)) << f;
       }},
      {"clips",
       clips,
       {"vesko-0000000000005.wav", "vesko-0000000000005.txt"},
       [&] {
         auto written =
             store::write_clip_files(clips.string(), store::ClipAudio{samples, 16000}, "hello",
                                     "hotkey", wav, [] { return std::int64_t{5}; });
         ASSERT_TRUE(written.ok()) << written.error();
       }},
      {"log",
       state / "com.korvenal.vesko",
       {"vesko.log"},
       [&] {
         auto fd = open_log_file([&](const std::string& name) -> std::optional<std::string> {
           if (name == "XDG_STATE_HOME") return state.string();
           return std::nullopt;
         });
         ASSERT_TRUE(fd.has_value());
       }},
      {"settings",
       config,
       {"settings.json"},
       [&] { ASSERT_TRUE(save_settings_file(default_settings(), config / "settings.json").ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    EXPECT_EQ(mode_of(c.folder), 0700u);
    for (const auto& f : c.files) EXPECT_EQ(mode_of(c.folder / f), 0600u) << f;
  }

  // An older install left everything open: the next write closes it up.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (older install)");
    fs::permissions(c.folder, fs::perms(0755));
    for (const auto& f : c.files) fs::permissions(c.folder / f, fs::perms(0644));
    c.write();
    EXPECT_EQ(mode_of(c.folder), 0700u);
    EXPECT_EQ(mode_of(c.folder / c.files.front()), 0600u);
  }
}

TEST_F(PrivateData, AFolderThatIsAFileIsAnError) {
  std::ofstream(root_ / "taken") << "x";
  auto made = folders::make_private_folder(root_ / "taken");
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("is not a folder"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace vesko

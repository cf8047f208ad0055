/*
 * Checks how settings reach the disk, through save_settings_file directly and through
 * SettingsCell, which holds a copy in memory and changes it with update(). A save writes a
 * temporary file beside the target and then renames it, so the tests look at the content, the mode
 * and what is left under both names. Failures come from real states of a fresh folder, such as a
 * folder in a file's place or missing rights. After a failed update, the file and the copy in
 * memory must both be as before.
 */
#include "dictation/settings_file.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/settings.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held. The parent folder must exist, since the stream doesn't create it.
void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}
// Gives nullopt for a missing path, a folder or a file that can't be opened, so "no file" can be
// compared before and after like any content.
std::optional<std::string> slurp(const fs::path& p) {
  if (!fs::is_regular_file(p)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Keeps just the nine permission bits, without the file type. A failed stat is recorded as a test
// failure and gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Gives each test its own folder under /tmp and removes it afterwards, even when the test took
// rights away.
class SettingsWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesko-settings-write-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Entries can't be deleted from a folder without write permission. The rights come back from
    // the top down: the loop body runs on a folder before the iterator steps into it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  fs::path dir_;
};

// Settings with a user name, a finished setup and a pill place, so that losing them to the
// defaults shows up in a comparison.
Settings signed_in() {
  Settings s = default_settings();
  s.username = "ana";
  s.setup_done = true;
  s.pill_position = Place{"DP-1", 0.75, 0.5};
  return s;
}

TEST(SettingsTempPath, ExtensionBecomesJsonTmp) {
  EXPECT_EQ(settings_temp_path("/c/com.korvenal.vesko/settings.json"),
            fs::path("/c/com.korvenal.vesko/settings.json.tmp"));
  EXPECT_EQ(settings_temp_path("settings.json"), fs::path("settings.json.tmp"));
}

TEST_F(SettingsWriteTest, SaveCreatesTheFoldersAndWritesTheFileFormOwnerOnly) {
  fs::path path = dir_ / "config" / "com.korvenal.vesko" / "settings.json";
  // Neither "config" nor the folder below it exists yet; the save has to create both.
  ASSERT_TRUE(save_settings_file(signed_in(), path).ok());
  EXPECT_EQ(slurp(path), write_settings_text(signed_in()));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(settings_temp_path(path)));
  EXPECT_EQ(load_settings_file(path), signed_in());
}

TEST_F(SettingsWriteTest, SaveReplacesAWiderOldFileAndALeftoverTemporaryFile) {
  fs::path path = dir_ / "settings.json";
  put(path, "old");
  fs::permissions(path, fs::perms(0644));
  put(settings_temp_path(path), "a leftover from a crash, longer than what replaces it ....");
  // The temporary file becomes settings.json by the rename, so a wide mode kept from the leftover
  // would end up on the user's file.
  fs::permissions(settings_temp_path(path), fs::perms(0666));
  ASSERT_TRUE(save_settings_file(default_settings(), path).ok());
  EXPECT_EQ(slurp(path), write_settings_text(default_settings()));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(settings_temp_path(path)));
}

// One way to make a save fail. `arrange` builds the obstacle in an empty folder and returns the
// path to save to.
struct FailCase {
  const char* name;
  // Prepares the folder so that a save to the returned path fails.
  std::function<fs::path(const fs::path& dir)> arrange;
  bool needs_rights_checks;  // root ignores folder permissions
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class FailedSaveTest : public SettingsWriteTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedSaveTest, LeavesTheFileAndTheSettingsInMemoryUnchanged) {
  const FailCase& c = GetParam();
  if (c.needs_rights_checks && ::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::path path = c.arrange(dir_);
  // In the cases without a regular file at the path this is nullopt, and it must still be nullopt
  // afterwards.
  std::optional<std::string> before = slurp(path);

  SettingsCell cell(path, signed_in());
  // Two fields change, one cleared and one set, so a change that stuck in memory would show in the
  // comparison with signed_in().
  Status saved = cell.update([](Settings& s) {
    s.username.reset();
    s.hotkey = "Ctrl+F12";
  });

  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(cell.clone(), signed_in());
  EXPECT_EQ(slurp(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSaveTest,
    ::testing::Values(FailCase{"folder_is_a_file",
                               [](const fs::path& dir) {
                                 // "config" is a file here, so the folder that should hold
                                 // settings.json can't be created.
                                 put(dir / "config", "not a folder");
                                 return dir / "config" / "settings.json";
                               },
                               false},
                      FailCase{"read_only_folder",
                               [](const fs::path& dir) {
                                 fs::path path = dir / "settings.json";
                                 EXPECT_TRUE(save_settings_file(signed_in(), path).ok());
                                 // Done after the first save, which still needs to write here.
                                 // TearDown gives the right back.
                                 fs::permissions(dir, fs::perms(0500));
                                 return path;
                               },
                               true},
                      // Proves which name the temporary file has: a folder in its place stops the
                      // save before settings.json is touched.
                      FailCase{"temporary_name_taken_by_a_folder",
                               [](const fs::path& dir) {
                                 fs::path path = dir / "settings.json";
                                 EXPECT_TRUE(save_settings_file(signed_in(), path).ok());
                                 fs::create_directory(dir / "settings.json.tmp");
                                 return path;
                               },
                               false},
                      FailCase{"settings_path_is_a_folder_with_files",
                               [](const fs::path& dir) {
                                 fs::create_directories(dir / "settings.json" / "inside");
                                 return dir / "settings.json";
                               },
                               false}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsWriteTest, FailedRenameRemovesTheTemporaryFile) {
  fs::path path = dir_ / "settings.json";
  // A file can't be renamed onto a folder, so the save fails at its last step, when the temporary
  // file has already been written.
  fs::create_directories(path / "inside");
  EXPECT_FALSE(save_settings_file(default_settings(), path).ok());
  EXPECT_FALSE(fs::exists(settings_temp_path(path)));
}

// Root reads any file: while this lives, the calling thread reads files as their rights say.
class ReadsByRights {
 public:
  // For root, clears the two capabilities that bypass read permissions. Other users lack nothing
  // to clear, so works() stays true for them.
  ReadsByRights() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      works_ = false;
      return;
    }
    // The change is made on a copy; saved_ keeps the original sets for the destructor.
    __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
    // Capabilities are bits spread over two 32-bit words: number 2, for example, is bit 2 of word
    // 0. Just the effective set is changed. The permitted set keeps both, which is what allows
    // raising them again later.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      data[cap / 32].effective &= ~(1u << (cap % 32));
    // One result sets both flags: if the call fails, the test is told so and the destructor has
    // nothing to restore.
    works_ = dropped_ = ::syscall(SYS_capset, &header_, data) == 0;
  }
  ~ReadsByRights() {
    if (dropped_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  bool works() const { return works_; }

 private:
  // Process id 0 means the calling thread, so the object must be destroyed on the thread that made
  // it.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool works_ = true;
  bool dropped_ = false;
};

// The start fell back on the defaults because settings.json couldn't be read: no change replaces
// the user's file with them, and once it can be read the change applies to what it holds.
TEST_F(SettingsWriteTest, AFileThatCantBeReadIsNeverReplaced) {
  ReadsByRights by_rights;
  if (!by_rights.works()) GTEST_SKIP() << "can't give up reading every file";
  const fs::path path = dir_ / "settings.json";
  ASSERT_TRUE(save_settings_file(signed_in(), path).ok());
  const auto before = slurp(path);
  fs::permissions(path, fs::perms::none);
  // The cell holds the defaults while the file holds signed_in(), as after a start that couldn't
  // read it.
  SettingsCell cell(path, default_settings());
  auto dark = [](Settings& s) { s.theme = Theme::pop; };

  // Tried twice, since a first failure mustn't clear the way for a second attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Status saved = cell.update(dark);
    ASSERT_FALSE(saved.ok()) << "the unreadable file was replaced";
    // rfind with position 0 can match just at the start, so this tests the beginning of the
    // message and leaves its end open.
    EXPECT_EQ(saved.error().rfind("Vesko can't read its settings file \"settings.json\" (Vesko "
                                  "doesn't have permission), so it leaves the file as it is",
                                  0),
              0u)
        << saved.error();
    EXPECT_EQ(cell.clone(), default_settings());
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(path), before);

  ASSERT_TRUE(cell.update(dark).ok());
  // The expected result builds on the file's settings, not on the defaults the cell was given: the
  // user name and the pill place must survive the update.
  Settings expected = signed_in();
  expected.theme = Theme::pop;
  EXPECT_EQ(cell.clone(), expected);
  EXPECT_EQ(slurp(path), write_settings_text(expected));
}

TEST_F(SettingsWriteTest, UpdateWritesTheChangedCopyAndThenHoldsIt) {
  fs::path path = dir_ / "settings.json";
  // No settings.json exists yet. A missing file, unlike an unreadable one, doesn't stop the
  // update.
  SettingsCell cell(path, default_settings());
  ASSERT_TRUE(cell.update([](Settings& s) { s.theme = Theme::pop; }).ok());
  Settings expected = default_settings();
  expected.theme = Theme::pop;
  EXPECT_EQ(cell.clone(), expected);
  EXPECT_EQ(slurp(path), write_settings_text(expected));
}

TEST_F(SettingsWriteTest, ConcurrentUpdatesNeverLoseAChange) {
  fs::path path = dir_ / "settings.json";
  SettingsCell cell(path, default_settings());
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(cell.update([](Settings& s) { ++s.paste_delay_ms; }).ok());
    });
  for (auto& t : threads) t.join();
  // 4 threads times 25 steps on the starting 150 gives 250. If two updates began from the same
  // copy, one step would be lost and the sum would be lower. The file must hold the same total as
  // the memory.
  EXPECT_EQ(cell.clone().paste_delay_ms, 150u + kThreads * kEach);
  EXPECT_EQ(load_settings_file(path).paste_delay_ms, 150u + kThreads * kEach);
}

}  // namespace
}  // namespace vesko

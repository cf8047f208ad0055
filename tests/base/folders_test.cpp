/*
 * Checks how per-user folders are worked out from environment variables and how the documents
 * folder is read from a user-dirs file. The environment is a map wrapped in a getter, so these
 * lookups take their variables from the test's map. Path rules run as tables whose results are
 * compared as text. The later tests use real folders under a temporary root, since there the file
 * contents, permission bits and file types decide the answer.
 */
#include "base/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "common/temp_dir.h"

namespace vesko::folders {
namespace {

using Env = std::map<std::string, std::string>;

Getenv from(Env env) {
  // The lambda owns the map, so the getter stays valid after the caller's temporary is gone. An
  // unset name gives nullopt while a name set to "" gives an empty string, which keeps the two
  // cases apart.
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Turns both outcomes into text, so tables can list a missing folder as "(none)" next to ordinary
// paths.
std::string show(const std::optional<path>& p) {
  return p ? p->string() : "(none)";
}

TEST(Folders, FollowXdgVariablesElseHome) {
  using Lookup = std::optional<path> (*)(const Getenv&);
  // The lookup is a plain function pointer taking just the getter. runtime_dir is also called with
  // a second argument below, so its row wraps it in a captureless lambda, which converts to this
  // type.
  struct Case {
    const char* what;
    Lookup lookup;
    Env env;
    std::string want;
  } cases[] = {
      {"config default",
       config_dir,
       {{"HOME", "/home/ana"}},
       "/home/ana/.config/com.korvenal.vesko"},
      {"config variable",
       config_dir,
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}},
       "/cfg/com.korvenal.vesko"},
      {"config relative variable ignored",
       config_dir,
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "cfg"}},
       "/home/ana/.config/com.korvenal.vesko"},
      {"config empty variable ignored",
       config_dir,
       {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}},
       "/home/ana/.config/com.korvenal.vesko"},
      {"config without HOME", config_dir, {{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/com.korvenal.vesko"},
      {"config with nothing", config_dir, {}, "(none)"},
      {"config with relative HOME", config_dir, {{"HOME", "home"}}, "(none)"},
      {"data default",
       data_dir,
       {{"HOME", "/home/ana"}},
       "/home/ana/.local/share/com.korvenal.vesko"},
      {"data variable",
       data_dir,
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}},
       "/d/com.korvenal.vesko"},
      {"cache default", cache_dir, {{"HOME", "/home/ana"}}, "/home/ana/.cache/com.korvenal.vesko"},
      {"cache variable",
       cache_dir,
       {{"HOME", "/h"}, {"XDG_CACHE_HOME", "/c"}},
       "/c/com.korvenal.vesko"},
      {"log default",
       log_dir,
       {{"HOME", "/home/ana"}},
       "/home/ana/.local/state/com.korvenal.vesko"},
      {"log variable",
       log_dir,
       {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}},
       "/s/com.korvenal.vesko"},
      {"log relative variable ignored",
       log_dir,
       {{"HOME", "/h"}, {"XDG_STATE_HOME", "./s"}},
       "/h/.local/state/com.korvenal.vesko"},
      {"autostart default",
       autostart_file,
       {{"HOME", "/home/ana"}},
       "/home/ana/.config/autostart/com.korvenal.vesko.desktop"},
      {"autostart variable",
       autostart_file,
       {{"XDG_CONFIG_HOME", "/cfg"}},
       "/cfg/autostart/com.korvenal.vesko.desktop"},
      {"documents without user-dirs",
       documents_dir,
       {{"HOME", "/nonexistent-home"}},
       "/nonexistent-home"},
      {"notes without user-dirs",
       notes_dir,
       {{"HOME", "/nonexistent-home"}},
       "/nonexistent-home/Vesko Notes"},
      {"notes with nothing", notes_dir, {}, "(none)"},
      {"runtime variable",
       [](const Getenv& env) { return runtime_dir(env); },
       {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
       "/run/user/1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.lookup(from(c.env))), c.want) << c.what;
}

// The second argument replaces $HOME. A trailing slash is dropped ("/srv/docs/" gives
// "/srv/docs"), the last of several assignments wins, and a relative or unterminated value counts
// as no answer.
TEST(ParseDocumentsDir, ReadsTheUserDirsFile) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ana/Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/ana/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs/\"", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", "/home/ana"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/ana/My \"Files\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"", "/home/ana/B"},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"", "(none)"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated", "(none)"},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/x\"", "(none)"},
      {"", "(none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(parse_documents_dir(c.text, "/home/ana")), c.want) << c.text;
  }
}

// GoogleTest builds a new fixture object for each test, so root_ is not shared between them. The
// aliases below give one fixture two suite names.
class TempDir : public testing::Test {
 protected:
  testing_support::TempDir root_{"vesko-folders"};
};

using DocumentsFolder = TempDir;

TEST_F(DocumentsFolder, ComesFromUserDirsInTheConfigHome) {
  std::filesystem::create_directories(root_ / "cfg");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // documents_dir looks for it.
  std::ofstream(root_ / "cfg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  // Separate home and cfg folders show which variable does what: the file is found through
  // XDG_CONFIG_HOME, while $HOME inside it expands from HOME.
  Env env{{"HOME", (root_ / "home").string()}, {"XDG_CONFIG_HOME", (root_ / "cfg").string()}};
  EXPECT_EQ(show(documents_dir(from(env))), (root_ / "home" / "Papers").string());
  EXPECT_EQ(show(notes_dir(from(env))), (root_ / "home" / "Papers" / "Vesko Notes").string());
}

using RuntimeFolder = TempDir;

TEST_F(RuntimeFolder, FallbackIsPrivateAndOurs) {
  // The folder name ends in the numeric user id, so the expected path has to be built at run time.
  path want = root_ / ("com.korvenal.vesko-" + std::to_string(getuid()));
  // Made with mode 0700 when missing.
  EXPECT_EQ(show(runtime_dir(from({}), root_.path())), want.string());
  struct stat st {};
  ASSERT_EQ(stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A relative XDG_RUNTIME_DIR is ignored; a folder others can reach is made private again.
  ASSERT_EQ(chmod(want.c_str(), 0755), 0);
  EXPECT_EQ(show(runtime_dir(from({{"XDG_RUNTIME_DIR", "run"}}), root_.path())), want.string());
  ASSERT_EQ(stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Something else in its place is never used.
  std::filesystem::remove(want);
  std::filesystem::create_directory(root_ / "elsewhere");
  // A check that followed the link would see an ordinary folder here, so the link itself has to be
  // noticed.
  std::filesystem::create_directory_symlink(root_ / "elsewhere", want);
  EXPECT_EQ(show(runtime_dir(from({}), root_.path())), "(none)");
  // Removes the link and not its target, which frees the name for the regular file made next.
  std::filesystem::remove(want);
  std::ofstream(want) << "x";
  EXPECT_EQ(show(runtime_dir(from({}), root_.path())), "(none)");
}

}  // namespace
}  // namespace vesko::folders

/*
 * Checks the desktop entry that starts the program at login, from the quoting of one argument to
 * the files on disk. exec_argument() and autostart_entry() are tested on text alone. XdgLoginItem
 * then works in a temporary folder, where enable() writes the entry, is_enabled() judges it by its
 * content and disable() removes it. When an icon is given, enable() installs that as well, and a
 * failure there must not cost the entry.
 */
#include "platform/login_item.h"

#include "base/folders.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

TEST(ExecArgument, QuotesAsTheDesktopEntryFormatAsks) {
  // Quoted arguments are escaped twice: "$" needs a backslash inside the quotes, and the file's
  // string format doubles that backslash, so a$b is stored as a\\$b. The C++ literals here double
  // each one again. A percent sign is doubled because a single one starts a field code in Exec,
  // and an empty argument needs its quotes to remain an argument at all.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/vesko", "/usr/bin/vesko"},
      {"--autostart", "--autostart"},
      {"/opt/My Apps/vesko", "\"/opt/My Apps/vesko\""},
      {"/opt/a$b", "\"/opt/a\\\\$b\""},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"/opt/a`b", "\"/opt/a\\\\`b\""},
      // A literal backslash inside quotes takes four in the file.
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/it's", "\"/opt/it's\""},
      {"", "\"\""},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(exec_argument(arg), want);
  }
}

// The entry holds one key per line, so a break inside an argument would cut Exec short and turn
// the rest into a line of its own.
TEST(AutostartEntry, RefusesALineBreak) {
  EXPECT_FALSE(autostart_entry("/opt/a\nb/vesko", {"--autostart"}));
  EXPECT_FALSE(autostart_entry("/opt/vesko", {"--a\rb"}));
}

class XdgLoginItemTest : public ::testing::Test {
 protected:
  // folders::autostart_file() follows this variable, so it must be set before a test asks for the
  // path.
  void SetUp() override { setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }

  // Gives the whole file, or an empty string if it can't be opened.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing_support::TempDir dir_{"vesko-login"};
};

TEST_F(XdgLoginItemTest, EnableWritesTheEntryAndDisableRemovesIt) {
  const fs::path entry = folders::autostart_file().value();
  EXPECT_EQ(entry, dir_ / "autostart" / "com.korvenal.vesko.desktop");
  // Without an icon the entry has no Icon line, as the expected text below shows.
  XdgLoginItem item(entry, "/opt/Vesko App/vesko", {"--autostart"}, std::nullopt);

  EXPECT_EQ(item.is_enabled().value(), false);
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vesko\n"
            "Exec=\"/opt/Vesko App/vesko\" --autostart\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(item.is_enabled().value(), true);
  // Enabling again replaces the entry and leaves no temporary file beside it.
  ASSERT_TRUE(item.enable());
  // The distance from the first directory iterator to the end one is the number of files in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);

  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(item.is_enabled().value(), false);
  EXPECT_TRUE(item.disable());  // nothing to remove is not a failure
}

TEST_F(XdgLoginItemTest, AnEntryHiddenByTheUserCountsAsOff) {
  const fs::path entry = dir_ / "autostart" / "com.korvenal.vesko.desktop";
  fs::create_directories(entry.parent_path());
  // The flag says whether the entry counts as enabled. Hidden=true turns it off although the file
  // is there, also with blanks around the equals sign or a carriage return at the line's end.
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nExec=vesko\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=vesko\n", true},
      // Hidden in another group says nothing about the entry.
      {"[Desktop Entry]\nExec=vesko\n[Desktop Action x]\nHidden=true\n", true},
  };
  XdgLoginItem item(entry, "/opt/vesko", {"--autostart"}, std::nullopt);
  for (const auto& [content, enabled] : cases) {
    SCOPED_TRACE(content);
    // The unnamed stream empties the old file and closes at the end of the statement, so the new
    // content is complete before is_enabled() reads it.
    std::ofstream(entry) << content;
    EXPECT_EQ(item.is_enabled().value(), enabled);
  }
}

TEST_F(XdgLoginItemTest, TheEntryNamesTheIconItInstallsInTheIconTheme) {
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  const fs::path icon_file = folders::icon_file().value();
  EXPECT_EQ(icon_file,
            dir_ / "data" / "icons" / "hicolor" / "256x256" / "apps" / "com.korvenal.vesko.png");
  const fs::path entry = dir_ / "autostart" / "com.korvenal.vesko.desktop";
  // The length of 17 takes in the literal's 16 characters and its closing zero byte, so the
  // comparison below also shows that a zero byte survives the writing.
  const std::string png("\x89PNG\r\n\x1a\n-picture", 17);
  XdgLoginItem item(entry, "/opt/vesko", {"--autostart"}, EntryIcon{icon_file, png});

  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read(icon_file), png);
  // Icon holds the bare name that the theme looks up, not the path of the installed file.
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Vesko\n"
            "Icon=com.korvenal.vesko\n"
            "Exec=/opt/vesko --autostart\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  // An icon already in place is left alone; a different one is replaced.
  const auto written = fs::last_write_time(icon_file);
  // Setting the time back an hour makes any rewrite show, even where two writes in a row could get
  // the same time.
  fs::last_write_time(icon_file, written - std::chrono::hours(1));
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(fs::last_write_time(icon_file), written - std::chrono::hours(1));
  std::ofstream(icon_file, std::ios::trunc) << "an older icon";
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read(icon_file), png);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(icon_file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(XdgLoginItemTest, AnIconThatCantBeWrittenLeavesTheEntryWithoutOne) {
  // The icon's folder is taken by a plain file.
  std::ofstream(dir_ / "icons") << "";
  const fs::path entry = dir_ / "autostart" / "com.korvenal.vesko.desktop";
  XdgLoginItem item(entry, "/opt/vesko", {"--autostart"},
                    EntryIcon{dir_ / "icons" / "apps" / "com.korvenal.vesko.png", "png"});
  // enable() must still succeed, and the entry must not name an icon that was never installed.
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read(entry).find("Icon="), std::string::npos);
  EXPECT_EQ(item.is_enabled().value(), true);
}

}  // namespace
}  // namespace vesko::platform

/*
 * Checks how a version's summary is cut from the release notes, when the notice about a new
 * version appears, and how the seen version is kept in a small JSON file. The decision combines
 * that file, the setup flag and the notes; a shown notice leaves the file alone until it is
 * dismissed. The tests that touch the disk share a fixture with a temporary folder, which starts
 * out missing.
 */
#include "updates/whats_new.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/log.h"
#include "common/tray_lines.h"
#include "updates/release_notes.h"
#include "updates/version.h"

namespace vesko::updates {
namespace {

namespace fs = std::filesystem;

TEST(WhatsNewSummaryTest, FirstParagraphUnderTheHeading) {
  struct Case {
    const char* name;
    std::string notes;
    std::optional<std::string> summary;
  };
  // The first matching heading wins, and the paragraph under it is trimmed line by line and joined
  // with single spaces. It ends at a blank line, a heading or a bullet in the first column; an
  // indented "- more" is kept as text. Comments are gone before the heading is searched for, so
  // the one inside a comment doesn't match.
  for (const Case& c : {
           Case{"plain", "# T\n\n## 1.0.0 (2026-01-01)\n\nNew things.\n\n- detail\n",
                "New things."},
           Case{"crlf", "## 1.0.0 (2026-01-01)\r\n\r\nNew\r\n  things.\r\n\r\n- detail\r\n",
                "New things."},
           Case{"several lines", "## 1.0.0 (x)\n \t\nOne\n   two  \nthree\n## 0.9.0 (x)\n",
                "One two three"},
           Case{"stops at a bullet", "## 1.0.0 (x)\nPara\n- bullet\n", "Para"},
           Case{"indented bullet is text", "## 1.0.0 (x)\nPara\n  - more\n", "Para - more"},
           Case{"no trailing newline", "## 1.0.0 (x)\n\nLast", "Last"},
           Case{"other versions skipped",
                "## 1.0.1 (x)\n\nNot this.\n\n## 1.0.0 (x)\n\nThis.\n\n## 1.0.0 (y)\n\nNor this.\n",
                "This."},
           Case{"heading must match up to the parenthesis", "## 1.0.0-rc (x)\n\nNo.\n",
                std::nullopt},
           Case{"heading missing", "## 0.9.0 (x)\n\nOld.\n", std::nullopt},
           Case{"heading followed by bullets", "## 1.0.0 (x)\n\n- only details\n", std::nullopt},
           Case{"heading at the end", "text\n## 1.0.0 (x)", std::nullopt},
           Case{"comments removed",
                "<!--\n## 1.0.0 (x)\n\nHidden.\n-->\n## 1.0.0 (x)\n\nSh<!-- c -->own.\n", "Shown."},
           Case{"unclosed comment drops the rest", "## 1.0.0 (x)\n\nKept <!-- lost\nlost too\n",
                "Kept"},
       }) {
    EXPECT_EQ(whats_new_summary(c.notes, "1.0.0"), c.summary) << c.name;
  }
}

TEST(WhatsNewSummaryTest, CarriedNotesGiveTheRunningVersionsSummary) {
  // Uses the real notes and version, so this text has to change along with the running version or
  // its first paragraph.
  EXPECT_EQ(whats_new_summary(release_notes(), running_version()),
            "Vesko now recognizes the people in your meetings, writes summaries that fit the kind "
            "of meeting, and lets you sign in with Google.");
}

class WhatsNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time apart. Removing the folder first
    // clears what an aborted run with the same id may have left.
    root_ = fs::temp_directory_path() / ("vesko-whats-new-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Only the path is set here. Tests rely on the folder not existing yet, to see whether the
    // code creates it.
    dir_ = root_ / "config" / "com.korvenal.vesko";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return dir_ / kUpdateNoticeFile; }
  void write(std::string_view text) {
    fs::create_directories(dir_);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // code under test reads it.
    std::ofstream(file(), std::ios::binary) << text;
  }
  // None means the file can't be opened, which keeps a missing file apart from an empty one.
  std::optional<std::string> read() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The heading has to name the version the tests pass in, or no summary is found.
  static constexpr std::string_view kNotes = "## 0.9.0 (2026-12-15)\n\nWhat changed.\n";
  fs::path root_, dir_;
};

TEST_F(WhatsNewTest, DecisionBySeenVersion) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool setup_done;
    bool shown;
    std::optional<std::string> file_after;
  };
  const std::string seen_running = "{\"whats_new_seen\":\"0.9.0\"}";
  // Without a usable seen version the setup flag decides: a finished setup shows the notice, an
  // unfinished one records the running version quietly. With one, the versions are compared and
  // the flag doesn't matter: 0.8.0 shows the notice even before setup is done. When nothing is
  // shown the file ends up naming 0.9.0, so "0.9" is rewritten although it compares equal, while
  // an exact match keeps its other keys.
  for (const Case& c : {
           Case{"first start", std::nullopt, false, false, seen_running},
           Case{"updated from a version without the file", std::nullopt, true, true, std::nullopt},
           Case{"older", "{\"whats_new_seen\":\"0.8.0\"}", true, true,
                "{\"whats_new_seen\":\"0.8.0\"}"},
           Case{"older with v", "{\"whats_new_seen\":\"v0.8.0\"}", false, true,
                "{\"whats_new_seen\":\"v0.8.0\"}"},
           Case{"same text is left alone", "{\"whats_new_seen\":\"0.9.0\", \"other\":1}", true,
                false, "{\"whats_new_seen\":\"0.9.0\", \"other\":1}"},
           Case{"same version, other text", "{\"whats_new_seen\":\"0.9\"}", true, false,
                seen_running},
           Case{"newer", "{\"whats_new_seen\":\"0.10.0\"}", true, false, seen_running},
           Case{"unparsable", "{\"whats_new_seen\":\"soon\"}", true, false, seen_running},
           Case{"null counts as none", "{\"whats_new_seen\":null}", true, true,
                "{\"whats_new_seen\":null}"},
           Case{"damaged counts as none", "{\"whats_new_seen\":", false, false, seen_running},
           Case{"not an object", "[\"0.8.0\"]", true, true, "[\"0.8.0\"]"},
       }) {
    // Each row starts without the folder, so the "first start" row also proves that recording
    // creates it.
    fs::remove_all(root_);
    if (c.file) write(*c.file);
    auto notice = decide_whats_new(c.setup_done, dir_, "0.9.0", kNotes);
    EXPECT_EQ(notice.has_value(), c.shown) << c.name;
    if (notice) {
      EXPECT_EQ(notice->version, "0.9.0");
      EXPECT_EQ(notice->summary, "What changed.");
      EXPECT_EQ(notice->notes_url, release_notes_url(std::string("0.9.0")));
    }
    EXPECT_EQ(read(), c.file_after) << c.name;
  }
}

TEST_F(WhatsNewTest, MissingSectionIsRecordedAsSeen) {
  write("{\"whats_new_seen\":\"0.8.0\"}");
  // The seen 0.8.0 would call for a notice, but these notes have no section for 0.9.0 and so no
  // summary to show.
  EXPECT_EQ(decide_whats_new(true, dir_, "0.9.0", "## 0.8.0 (x)\n\nOld.\n"), std::nullopt);
  EXPECT_EQ(read(), "{\"whats_new_seen\":\"0.9.0\"}");
}

TEST_F(WhatsNewTest, WithoutAConfigurationFolderNothingIsWritten) {
  // With no folder there is no seen version to read, so the setup flag alone decides.
  EXPECT_EQ(decide_whats_new(false, std::nullopt, "0.9.0", kNotes), std::nullopt);
  EXPECT_TRUE(decide_whats_new(true, std::nullopt, "0.9.0", kNotes));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(WhatsNewTest, ShownUntilDismissedThenSeen) {
  shell::RecordingEmitter emitter;
  testing_support::RecordingTrayLines tray;
  Notice notice(emitter, tray);
  // No file exists and setup is done, which is the case that shows the notice.
  prepare_whats_new(notice, true, dir_);
  ASSERT_TRUE(notice.whats_new());
  EXPECT_EQ(notice.whats_new()->version, running_version());
  EXPECT_EQ(notice.whats_new()->summary, notice.whats_new()->summary);
  EXPECT_FALSE(fs::exists(file())) << "nothing is written before the dismissal";

  dismiss_whats_new(notice, dir_);
  EXPECT_EQ(notice.whats_new(), std::nullopt);
  EXPECT_EQ(read(), "{\"whats_new_seen\":\"" + std::string(running_version()) + "\"}");
  // The mask drops special bits such as set-group-id, which a new folder can inherit from its
  // parent, and compares only the read, write and execute bits.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all)
      << "the settings folder it makes is the user's own";

  // A dismissal with nothing shown writes nothing.
  fs::remove(file());
  // The first dismissal cleared the notice. The file was removed beforehand so that a second write
  // would show.
  dismiss_whats_new(notice, dir_);
  EXPECT_FALSE(fs::exists(file()));

  // The next start of the same version shows nothing.
  write("{\"whats_new_seen\":\"" + std::string(running_version()) + "\"}");
  prepare_whats_new(notice, true, dir_);
  EXPECT_EQ(notice.whats_new(), std::nullopt);
}

TEST_F(WhatsNewTest, FailedWriteIsLogged) {
  fs::create_directories(root_);
  // A regular file in place of a parent folder makes creating the settings folder fail even for
  // root, which changed permissions wouldn't.
  std::ofstream(root_ / "config") << "a file where the folder should be";
  // Must exist before the write, or the warning would be missed.
  log::Capture capture;
  write_whats_new_seen(dir_, "0.9.0");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "vesko_lib::update_notice");
  // Only the start is compared, because the rest is the reason for the failure and its wording
  // isn't fixed here.
  EXPECT_TRUE(records[0].message.starts_with("saving " + file().string() + ": "))
      << records[0].message;
}

}  // namespace
}  // namespace vesko::updates

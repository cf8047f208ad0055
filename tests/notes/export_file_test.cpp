/*
 * Takes an export from a title to a file on disk: the title becomes a legal name, the name is made
 * free within a folder, a Save dialog offers it, the chosen path gains an extension if it has
 * none, and the text is written through a temporary. The helpers are tested one by one first, then
 * save_export_body runs them together against a FakeDialog that replays a fixed outcome and keeps
 * the request it was given. Files live in a TempDir, so whole folder listings can be compared. The
 * last test reads the folders from a lambda that stands for the environment.
 */
#include "notes/export_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/core.h>

#include "notes_fixture.h"

namespace vesko::notes {
namespace {

using namespace testing;

TEST(ExportFile, ProposedNamesAndFilters) {
  struct Case {
    std::string name;
    std::string proposed;
    std::string extension;
    std::string filter;
  } cases[] = {
      {"", "Vesko history.txt", "txt", "Text"},
      {"   ", "Vesko history.txt", "txt", "Text"},
      {" ... ", "Vesko history.txt", "txt", "Text"},
      {". notes", " notes", "txt", "Text"},
      {"Weekly sync 2026-03-02.srt", "Weekly sync 2026-03-02.srt", "srt", "SRT subtitles"},
      {"agenda", "agenda", "txt", "Text"},
      {"notes.", "notes.", "", ""},
      {"Q3: plan/review?.md", "Q3- plan-review-.md", "md", "Markdown"},
      {"a\tb\x7f.vtt", "a-b-.vtt", "vtt", "WebVTT"},
      {"data.json", "data.json", "json", "JSON"},
      {"rows.csv", "rows.csv", "csv", "CSV"},
      {"clip.straße", "clip.straße", "straße", "STRASSE"},
  };
  // The extension and label come from the cleaned name, not from the raw title. In "Q3:
  // plan/review?.md" the colon, slash and question mark each become a hyphen, and so do the tab
  // and the 0x7f byte in the vtt row. Titles of nothing but spaces and dots fall back to the
  // default name.
  for (const auto& c : cases) {
    std::string proposed = export_file_name(c.name);
    EXPECT_EQ(proposed, c.proposed) << c.name;
    // No dot at all means txt, while a trailing dot counts as an extension that is empty: "agenda"
    // gives txt, "notes." gives "" and an empty label.
    EXPECT_EQ(export_extension(proposed), c.extension) << c.name;
    // An extension outside the known ones is shown in upper case by Unicode rules, where ß grows
    // to two letters: "straße" becomes "STRASSE". A bytewise toupper would fail this row.
    EXPECT_EQ(filter_label(export_extension(proposed)), c.filter) << c.name;
  }
}

TEST(ExportFile, FreeNameCountsPastTakenFiles) {
  TempDir dir;
  EXPECT_EQ(free_name_in_folder(dir.path(), "agenda"), "agenda.txt");
  write_file(dir / "report.txt", "");
  write_file(dir / "report (2).txt", "");
  // Counting starts at 2 and the number goes before the extension. With report.txt and report
  // (2).txt taken, 3 is the first free one.
  EXPECT_EQ(free_name_in_folder(dir.path(), "report.txt"), "report (3).txt");
  write_file(dir / "x.", "");
  // The trailing dot survives numbering and no .txt is added, unlike "agenda" above.
  EXPECT_EQ(free_name_in_folder(dir.path(), "x."), "x (2).");
}

TEST(ExportFile, ChosenPathGetsTheExtensionOnlyWhenItHasNone) {
  EXPECT_EQ(with_extension("/d/minutes", "srt"), fs::path("/d/minutes.srt"));
  EXPECT_EQ(with_extension("/d/minutes.txt", "srt"), fs::path("/d/minutes.txt"));
  // An empty extension still adds its dot, which keeps the result in line with an offered name
  // such as "notes.".
  EXPECT_EQ(with_extension("/d/minutes", ""), fs::path("/d/minutes."));
  // A leading dot belongs to the stem in std::filesystem, so ".hidden" counts as having no
  // extension.
  EXPECT_EQ(with_extension("/d/.hidden", "md"), fs::path("/d/.hidden.md"));
}

TEST(ExportFile, AtomicWriteReplacesAndLeavesNoTemporary) {
  TempDir dir;
  fs::path target = dir / "out.txt";
  write_file(target, "old");
  ASSERT_TRUE(write_file_atomically(target, "new text"));
  EXPECT_EQ(read_text(target), "new text");
  // Listing the whole folder catches a leftover temporary whatever its name is.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ExportFile, AtomicWriteStepsOverLeftoverTemporaries) {
  TempDir dir;
  fs::path target = dir / "out.txt";
  // Temporaries are named after the target, the process id and a counter. Using this process's own
  // id with 0 makes the leftover clash with a name the write would otherwise use.
  fs::path leftover = dir / fmt::format(".out.txt.{}-0.tmp", ::getpid());
  write_file(leftover, "from a crash");
  ASSERT_TRUE(write_file_atomically(target, "fresh"));
  EXPECT_EQ(read_text(target), "fresh");
  EXPECT_EQ(read_text(leftover), "from a crash");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);

  // Takes the numbers 0 to 99. With those gone the write gives up with an error and doesn't create
  // the target.
  for (int i = 0; i < 100; ++i)
    write_file(dir / fmt::format(".full.txt.{}-{}.tmp", ::getpid(), i), "");
  auto full = write_file_atomically(dir / "full.txt", "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "no free temporary file name");
  EXPECT_FALSE(fs::exists(dir / "full.txt"));
}

TEST(ExportFile, AtomicWriteFailuresKeepTheOldFile) {
  TempDir dir;
  // Joining "" leaves a path that ends in a separator, and its filename() is empty.
  EXPECT_EQ(write_file_atomically(dir.path() / "", "x").error(), "no file name");

  // A target that is a folder can't be renamed over: the temporary goes, the folder stays.
  fs::create_directories(dir / "taken" / "inside");
  auto over_folder = write_file_atomically(dir / "taken", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_NE(over_folder.error().find("os error"), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});

  auto no_folder = write_file_atomically(dir / "missing" / "a.txt", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find("No such file or directory"), std::string::npos);

  // Root ignores permission bits, so the locked folder wouldn't refuse it and the expectation
  // below would fail.
  if (::geteuid() != 0) {
    fs::create_directories(dir / "locked");
    write_file(dir / "locked" / "old.txt", "old");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // old.txt itself is still writable; it's the folder that refuses the new temporary, so the old
    // text is never touched.
    EXPECT_FALSE(write_file_atomically(dir / "locked" / "old.txt", "new"));
    // Entries can't be deleted from a folder without write permission, so it has to be back before
    // the TempDir can be emptied.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(read_text(dir / "locked" / "old.txt"), "old");
  }
}

// Answers at once with the outcome it was built with. The request is kept in asked, which stays
// empty until ask runs, so a test can also prove that no dialog was opened.
class FakeDialog final : public SaveDialog {
 public:
  explicit FakeDialog(SaveDialogOutcome outcome) : outcome_(std::move(outcome)) {}
  Task<SaveDialogOutcome> ask(SaveDialogRequest request) override {
    asked = std::move(request);
    co_return outcome_;
  }
  std::optional<SaveDialogRequest> asked;

 private:
  SaveDialogOutcome outcome_;
};

class SaveExportTest : public ::testing::Test {
 protected:
  // Downloads is created on disk even when it's reported as an error, so the fall back to the home
  // folder follows from the Result and not from a missing folder.
  ExportFolders folders(bool downloads = true) {
    fs::path d = dir / "Downloads";
    fs::create_directories(d);
    Result<fs::path> where = downloads ? Result<fs::path>(d) : err("no downloads");
    return {std::move(where), dir.path()};
  }
  static SaveDialogOutcome chosen(fs::path p) {
    SaveDialogOutcome o;
    o.kind = SaveDialogOutcome::Kind::chosen;
    o.path = std::move(p);
    return o;
  }
  TempDir dir;
};

TEST_F(SaveExportTest, SavesWhereTheUserChoseWithTheOfferedExtension) {
  ExportFolders where = folders();
  // Occupies the exported name in Downloads, so the dialog must be offered "(2)". The chosen path
  // lies in another folder and isn't numbered.
  write_file(dir / "Downloads" / "Weekly sync 2026-03-02.srt", "");
  FakeDialog dialog(chosen(dir / "minutes"));
  auto saved = run_task(save_export_body(dialog, where, "Weekly sync 2026-03-02.srt", "1\n"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (dir / "minutes.srt").string());
  EXPECT_EQ(read_text(dir / "minutes.srt"), "1\n");
  ASSERT_TRUE(dialog.asked);
  EXPECT_EQ(dialog.asked->folder, dir / "Downloads");
  EXPECT_EQ(dialog.asked->file_name, "Weekly sync 2026-03-02 (2).srt");
  EXPECT_EQ(dialog.asked->filter_label, "SRT subtitles");
  EXPECT_EQ(dialog.asked->extensions, std::vector<std::string>{"srt"});
  EXPECT_EQ(dialog.asked->parent_window, "main");
}

TEST_F(SaveExportTest, CancelAndDialogFailures) {
  FakeDialog cancel(SaveDialogOutcome{SaveDialogOutcome::Kind::cancelled, std::nullopt, ""});
  auto cancelled = run_task(save_export_body(cancel, folders(false), "", "x"));
  // Cancelling is a success without a path: the outer Result holds a value, and the optional
  // inside it is empty.
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(cancel.asked->folder, dir.path());  // no Downloads: the home folder
  EXPECT_EQ(cancel.asked->file_name, "Vesko history.txt");

  // A default outcome is neither chosen nor cancelled and carries no message, so the general
  // sentence is used.
  FakeDialog never(SaveDialogOutcome{});
  auto not_shown = run_task(save_export_body(never, folders(), "a.txt", "x"));
  ASSERT_FALSE(not_shown);
  EXPECT_EQ(not_shown.error(), "The Save dialog didn't open.");

  // Chosen but without a path: the dialog's own message is passed on as the error.
  SaveDialogOutcome odd{SaveDialogOutcome::Kind::chosen, std::nullopt, "That isn't a file."};
  FakeDialog not_a_file(odd);
  auto refused = run_task(save_export_body(not_a_file, folders(), "a.txt", "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That isn't a file.");

  // With both folders failing, the home folder's error is the one reported, and it comes back
  // before the dialog is asked.
  ExportFolders nowhere{err("no downloads"), err("no home")};
  FakeDialog unused(chosen(dir / "x"));
  auto lost = run_task(save_export_body(unused, nowhere, "a.txt", "x"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "no home");
  EXPECT_FALSE(unused.asked);
}

TEST_F(SaveExportTest, WriteFailureIsASentence) {
  FakeDialog dialog(chosen(dir / "missing" / "a.txt"));
  auto saved = run_task(save_export_body(dialog, folders(), "a.txt", "x"));
  ASSERT_FALSE(saved);
  // By the file's name, without the folder it was meant for or the system's number.
  EXPECT_EQ(saved.error(), "Couldn't save \"a.txt\": its folder is gone.");
}

TEST(ExportFolders, DownloadsFromUserDirs) {
  TempDir dir;
  fs::create_directories(dir / "config");
  write_file(dir / "config" / "user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  auto env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/ann";
    if (name == "XDG_CONFIG_HOME") return (dir / "config").string();
    return std::nullopt;
  };
  auto f = export_folders_from_env(env);
  // $HOME in the file is replaced by the value the lambda gives. Nothing here creates that folder,
  // so the answer rests on the text alone.
  EXPECT_EQ(*f.downloads, fs::path("/home/ann/Fetched"));
  EXPECT_EQ(*f.home, fs::path("/home/ann"));

  write_file(dir / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  // A file without a download entry yields an error, not a guessed folder, which leaves the choice
  // of fallback to save_export_body.
  EXPECT_FALSE(export_folders_from_env(env).downloads);
}

}  // namespace
}  // namespace vesko::notes

/*
 * Answers the GTK save dialog as a user would, on a real display. ask() shows the dialog with a
 * proposed name and a filter, waits until its window is up, lets the test send a response and then
 * waits for the callback. Without a display the tests are skipped.
 */
#include "platform/save_dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "common/temp_dir.h"
#include "support/gtk_loop.h"

namespace vesko::platform {
namespace {

// The dialog the toolkit shows for a native chooser when no desktop portal runs.
GtkWidget* open_chooser() {
  // The dialog gives the tests no handle to its window, so it is looked for among all toplevels.
  // Null means it isn't visible yet.
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  }
  // Frees only the list; the widgets in it belong to GTK.
  g_list_free(all);
  return found;
}

class SaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running too.
    if (!vesko::testing::init_gtk()) GTEST_SKIP() << "no display";
  }

  // Shows the dialog, lets `respond` answer it, and gives what the callback received.
  std::optional<SaveDialogAnswer> ask(const std::function<void(GtkWidget*)>& respond) {
    SaveDialogOptions options;
    options.folder = folder_.path().string();
    options.file_name = "Weekly sync 2026-03-02.md";
    options.filter_label = "Markdown";
    options.extensions = {"md"};
    // Stays empty until the callback runs, which is what the second wait watches for.
    std::optional<SaveDialogAnswer> answer;
    dialog_.show(options, [&](SaveDialogAnswer a) { answer = std::move(a); });
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(vesko::testing::spin_until([&] { return (chooser = open_chooser()) != nullptr; }));
    // With no window there is nothing to respond to; the empty result then fails the caller's
    // ASSERT.
    if (!chooser) return std::nullopt;
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : "", "Markdown");
    respond(chooser);
    EXPECT_TRUE(vesko::testing::spin_until([&] { return answer.has_value(); }));
    return answer;
  }

  testing_support::TempDir folder_{"vesko-save-dialog"};
  GtkSaveDialog dialog_;
};

TEST_F(SaveDialogTest, AcceptingGivesTheProposedPlaceInTheStartingFolder) {
  auto answer = ask(
      [](GtkWidget* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, SaveDialogAnswer::Kind::chosen);
  // Nothing was typed, so the path is the starting folder joined with the proposed file name.
  EXPECT_EQ(answer->path, (folder_ / "Weekly sync 2026-03-02.md").string());
}

TEST_F(SaveDialogTest, CancellingSaysSo) {
  auto answer = ask(
      [](GtkWidget* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, SaveDialogAnswer::Kind::cancelled);
  // A cancelled dialog carries no path, so callers must look at the kind first.
  EXPECT_FALSE(answer->path);
}

}  // namespace
}  // namespace vesko::platform

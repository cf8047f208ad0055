/*
 * Shows GTK's native chooser for opening files and passes the picked paths to a callback. The
 * callback waits in a heap Pending that travels with the dialog as a raw pointer; on_response, run
 * when the user answers, takes it back, frees it and lets go of the dialog.
 */
#include "platform/open_dialog.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/file_chooser.h"

namespace vesko::platform {
namespace {

struct Pending {
  std::function<void(std::vector<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owning the callback from here frees it on leaving; a second response for the same dialog would
  // find it gone.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // Entries that are no local file (a portal's remote location) have no file name and are
    // not listed.
    for (GSList* it = names; it; it = it->next) {
      // The list and the names in it belong to the caller, so a name is copied before it is freed.
      paths.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  g_object_unref(dialog);
  pending->done(std::move(paths));
}

}  // namespace

void GtkOpenDialog::show(OpenDialogOptions options,
                         std::function<void(std::vector<std::string>)> done) {
  GtkWindow* parent = options.parent ? options.parent->native() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (!dialog) return;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& f : options.filters) add_extension_filter(chooser, f.label, f.extensions);
  show_native_dialog(dialog, parent, G_CALLBACK(on_response),
                     std::make_unique<Pending>(Pending{std::move(done)}).release());
}

}  // namespace vesko::platform

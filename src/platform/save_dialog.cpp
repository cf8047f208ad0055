/*
 * Asks through GTK's native chooser where to save a file and passes the answer to a callback;
 * nothing is written here. A heap Pending carries the callback from show to on_response as a raw
 * pointer and is freed there after the one answer.
 */
#include "platform/save_dialog.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/file_chooser.h"

namespace vesko::platform {
namespace {

struct Pending {
  std::function<void(SaveDialogAnswer)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  SaveDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    answer.kind = SaveDialogAnswer::Kind::chosen;
    // Accepted without a local file name, as for a remote place, the answer stays chosen but has
    // location_error instead of a path.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer.path = name;
      g_free(name);
    } else {
      answer.location_error = "The chosen place isn't a folder on this computer.";
    }
  }
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

}  // namespace

void GtkSaveDialog::show(SaveDialogOptions options, std::function<void(SaveDialogAnswer)> done) {
  GtkWindow* parent = options.parent ? options.parent->native() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  if (!dialog) return;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The question about replacing an existing file belongs to the dialog, so it comes before
  // on_response sees the choice.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
  add_extension_filter(chooser, options.filter_label, options.extensions);
  show_native_dialog(dialog, parent, G_CALLBACK(on_response),
                     std::make_unique<Pending>(Pending{std::move(done)}).release());
}

}  // namespace vesko::platform

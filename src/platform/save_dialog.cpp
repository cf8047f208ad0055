#include "platform/save_dialog.h"

#include <gtk/gtk.h>

#include <memory>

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
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, options.filter_label.c_str());
  for (const auto& ext : options.extensions) {
    const std::string pattern = "*." + ext;
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter's floating reference
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                   std::make_unique<Pending>(Pending{std::move(done)}).release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vesko::platform

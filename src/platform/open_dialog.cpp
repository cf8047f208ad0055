#include "platform/open_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

namespace vesko::platform {
namespace {

struct Pending {
  std::function<void(std::vector<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // Entries that are no local file (a portal's remote location) have no file name and are
    // not listed.
    for (GSList* it = names; it; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  g_object_unref(dialog);
  pending->done(std::move(paths));
}

}  // namespace

std::string any_case_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void GtkOpenDialog::show(OpenDialogOptions options,
                         std::function<void(std::vector<std::string>)> done) {
  GtkWindow* parent = options.parent ? options.parent->native() : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (!dialog) return;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.label.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter's floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response),
                   std::make_unique<Pending>(Pending{std::move(done)}).release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vesko::platform

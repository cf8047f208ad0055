/*
 * Builds GTK filters that match extensions in any letter case and shows native dialogs. Each
 * extension becomes a glob pattern, and all patterns of one call go into a single filter under one
 * label.
 */
#include "platform/file_chooser.h"

#include <cctype>

namespace vesko::platform {

std::string any_case_pattern(const std::string& extension) {
  // Through the loop below this would become "*.*", which misses names without a dot.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // The <cctype> functions are undefined for negative values other than EOF, and a plain char
    // can be negative.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      // Characters without case stand as they are: "7z" gives "*.7[zZ]".
      pattern += c;
    }
  }
  return pattern;
}

void add_extension_filter(GtkFileChooser* chooser, const std::string& label,
                          const std::vector<std::string>& extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, label.c_str());
  for (const auto& ext : extensions)
    gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter's floating reference
}

void show_native_dialog(GtkFileChooserNative* dialog, GtkWindow* parent, GCallback on_response,
                        gpointer pending) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  // Connected before the dialog is shown, so no response can come while nobody listens.
  g_signal_connect(dialog, "response", on_response, pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vesko::platform

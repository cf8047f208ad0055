// What the open and save dialogs share: their file-type filters and how they are shown.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace vesko::platform {

// "*.[mM][pP]3": GTK's patterns are case-sensitive, file names from cameras and phones aren't.
std::string any_case_pattern(const std::string& extension);

// Adds a filter named `label` for files with these extensions (without the dot), in any case.
void add_extension_filter(GtkFileChooser* chooser, const std::string& label,
                          const std::vector<std::string>& extensions);

// Shows the dialog, modal when it has a parent. `on_response` receives `pending` and owns it.
void show_native_dialog(GtkFileChooserNative* dialog, GtkWindow* parent, GCallback on_response,
                        gpointer pending);

}  // namespace vesko::platform

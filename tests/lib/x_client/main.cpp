// Another program on the test desktop, for the whole-program tests to act on through X11:
//
//   vesko-test-client drag FILE   a window "vesko-test drag source" whose whole area is a drag
//                                 source offering FILE as a text/uri-list, as a file manager does
//   vesko-test-client field       a window "vesko-test text field" holding one text field, which
//                                 prints every change of its text as one line on standard output
//
// Both windows sit at the top left corner of the screen, 240 by 160 pixels.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_uri;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(g_uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_changed(GtkEditable* editable, gpointer) {
  gchar* text = gtk_editable_get_chars(editable, 0, -1);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
}

GtkWidget* window_titled(const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 240, 160);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc == 3 && std::strcmp(argv[1], "drag") == 0) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[2], nullptr, &error);
    if (!uri) {
      std::fprintf(stderr, "%s\n", error->message);
      return 2;
    }
    g_uri = uri;
    g_free(uri);
    GtkWidget* window = window_titled("vesko-test drag source");
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new("transcript.txt"));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
  } else if (argc == 2 && std::strcmp(argv[1], "field") == 0) {
    GtkWidget* window = window_titled("vesko-test text field");
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
  } else {
    std::fprintf(stderr, "usage: %s drag FILE | field\n", argv[0]);
    return 2;
  }
  gtk_main();
  return 0;
}

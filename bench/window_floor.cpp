// The floor the window application's start is measured against: a bare GTK 3 window with one
// web view loading a tiny page whose only script reports back. It prints "first script" the
// moment that report arrives, then idles until it is ended, so window_start.sh reads its time,
// processor use and memory the same way as the program's. With --without-compositing its view
// draws without accelerated compositing, as the program's main view does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title>"
    "<script>window.webkit.messageHandlers.floor.postMessage('ready');</script>"
    "</head><body><p>floor</p></body></html>";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool told = false;
  if (told) return;
  told = true;
  std::puts("first script");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  if (argc > 1 && std::string_view(argv[1]) == "--without-compositing")
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// The program's windows on GTK 3. The pill and the captions window float above everything
// without ever taking the focus, so a person dictating keeps typing into the application in
// front; the captions window also lets every click through to what lies below.
#include "platform/window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace vesko::platform {

bool init_toolkit(int* argc, char*** argv) {
  return gtk_init_check(argc, argv);
}

WindowOptions main_window_options() {
  WindowOptions o;
  o.label = "main";
  o.title = "Vesko";
  o.width = 1180;
  o.height = 760;
  o.min_width = 860;
  o.min_height = 560;
  o.centred = true;
  o.accepts_files = true;
  return o;
}

namespace {

WindowOptions floating(std::string label, int width, int height) {
  WindowOptions o;
  o.label = std::move(label);
  o.title = "Vesko";
  o.width = width;
  o.height = height;
  o.resizable = false;
  o.decorated = false;
  o.keep_above = true;
  o.skip_taskbar = true;
  o.transparent = true;
  o.never_focused = true;
  return o;
}

constexpr char kUriList[] = "text/uri-list";

std::vector<std::string> file_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    // Only local files can be imported; other links in the list are left out.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

WindowOptions pill_window_options() {
  return floating("pill", 320, 48);
}

WindowOptions overlay_window_options() {
  WindowOptions o = floating("overlay", 780, 170);
  o.click_through = true;
  // Some window managers frame every window they manage and keep the frame clickable; a
  // window of its own has no frame, and nothing takes clicks in its place.
  o.unmanaged = true;
  return o;
}

struct GtkAppWindow::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    w->hide();
    w->emit({WindowEvent::Kind::CloseRequested, 0, 0, {}});
    return TRUE;  // closing only ever hides
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (event->x != w->last_x_ || event->y != w->last_y_) {
      w->last_x_ = event->x;
      w->last_y_ = event->y;
      w->emit({WindowEvent::Kind::Moved, event->x, event->y, {}});
    }
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkAppWindow*>(self)->minimized_ =
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (w->restore_focus_on_map_) {
      w->restore_focus_on_map_ = false;
      gtk_window_set_focus_on_map(w->window_, TRUE);
    }
    return FALSE;
  }

  // Transparent windows start fully clear; their content paints only what it means to show.
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    if (gtk_drag_dest_find_target(widget, context, nullptr) == GDK_NONE) {
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return FALSE;
    }
    w->leave_pending_ = false;
    if (w->drag_inside_) {
      w->emit({WindowEvent::Kind::DragOver, x, y, {}});
    } else if (!w->drag_fetching_) {
      w->drag_fetching_ = true;  // DragEntered waits for the file list
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // The toolkit also signals a leave just before a drop; the leave is held back for one turn
  // of the loop so that a drop is reported as a drop alone.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    w->drag_fetching_ = false;
    if (!w->drag_inside_) return;
    w->leave_pending_ = true;
    if (w->leave_source_ == 0) w->leave_source_ = g_idle_add(&Signals::on_leave_idle, w);
  }

  static gboolean on_leave_idle(gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    w->leave_source_ = 0;
    if (w->leave_pending_ && w->drag_inside_) {
      w->leave_pending_ = false;
      w->drag_inside_ = false;
      w->emit({WindowEvent::Kind::DragLeft, 0, 0, {}});
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    w->leave_pending_ = false;
    w->drop_pending_ = true;
    w->drop_x_ = x;
    w->drop_y_ = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    std::vector<std::string> paths = file_paths(data);
    if (w->drop_pending_) {
      w->drop_pending_ = false;
      w->drag_inside_ = false;
      w->drag_fetching_ = false;
      gtk_drag_finish(context, !paths.empty(), FALSE, time);
      w->emit({WindowEvent::Kind::Dropped, w->drop_x_, w->drop_y_, std::move(paths)});
    } else if (w->drag_fetching_) {
      w->drag_fetching_ = false;
      w->drag_inside_ = true;
      w->emit({WindowEvent::Kind::DragEntered, x, y, std::move(paths)});
    }
  }
};

GtkAppWindow::GtkAppWindow(WindowOptions options) : options_(std::move(options)) {}

Result<std::unique_ptr<GtkAppWindow>> GtkAppWindow::create(const WindowOptions& options) {
  if (gdk_display_get_default() == nullptr) return err("There is no display to open a window on.");
  std::unique_ptr<GtkAppWindow> self(new GtkAppWindow(options));
  GtkWindow* window =
      GTK_WINDOW(gtk_window_new(options.unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  self->window_ = window;
  GtkWidget* widget = GTK_WIDGET(window);

  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_window_set_resizable(window, options.resizable);
  // A window that cannot be resized is exactly its size, whatever its content asks for.
  if (!options.resizable) gtk_widget_set_size_request(widget, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (options.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_keep_above(window, options.keep_above);
  if (options.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
  if (options.never_focused) {
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
  }
  if (options.transparent) {
    gtk_widget_set_app_paintable(widget, TRUE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
    g_signal_connect(widget, "draw", G_CALLBACK(&Signals::on_draw), self.get());
  }
  if (options.click_through) self->set_clickable_area(std::nullopt);
  if (options.accepts_files) {
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kUriList), 0, 0}};
    gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(&Signals::on_drag_motion), self.get());
    g_signal_connect(widget, "drag-leave", G_CALLBACK(&Signals::on_drag_leave), self.get());
    g_signal_connect(widget, "drag-drop", G_CALLBACK(&Signals::on_drag_drop), self.get());
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(&Signals::on_drag_data), self.get());
  }
  g_signal_connect(widget, "delete-event", G_CALLBACK(&Signals::on_delete), self.get());
  g_signal_connect(widget, "configure-event", G_CALLBACK(&Signals::on_configure), self.get());
  g_signal_connect(widget, "window-state-event", G_CALLBACK(&Signals::on_state), self.get());
  g_signal_connect(widget, "map-event", G_CALLBACK(&Signals::on_map), self.get());
  return self;
}

GtkAppWindow::~GtkAppWindow() {
  if (leave_source_) g_source_remove(leave_source_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkAppWindow::emit(const WindowEvent& event) {
  if (handler_) handler_(*this, event);
}

void GtkAppWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
}
void GtkAppWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}
void GtkAppWindow::unminimize() {
  gtk_window_deiconify(window_);
}

void GtkAppWindow::focus() {
  guint32 time = gtk_get_current_event_time();
  // Outside an input event (a second start, a hotkey) the window manager's focus-stealing
  // rules would hold back a request without a time; the server's present time passes them.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (time == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(window_, time);
}

void GtkAppWindow::show_no_activate() {
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  if (gtk_window_get_focus_on_map(window_)) {
    gtk_window_set_focus_on_map(window_, FALSE);
    restore_focus_on_map_ = true;  // later plain shows take the focus again
  }
  gtk_widget_show(GTK_WIDGET(window_));
}

bool GtkAppWindow::is_visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}
bool GtkAppWindow::is_minimized() const {
  return minimized_;
}

void GtkAppWindow::move(int x, int y) {
  gtk_window_move(window_, x, y);
}

void GtkAppWindow::resize(int width, int height) {
  if (!options_.resizable) gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
  gtk_window_resize(window_, width, height);
}

std::pair<int, int> GtkAppWindow::position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {x, y};
}

void GtkAppWindow::set_event_handler(WindowEventHandler handler) {
  handler_ = std::move(handler);
}

void GtkAppWindow::set_clickable_area(std::optional<WindowArea> area) {
  if (!options_.click_through) return;
  cairo_region_t* region = cairo_region_create();
  if (area && area->width > 0 && area->height > 0) {
    const cairo_rectangle_int_t r{area->x, area->y, area->width, area->height};
    cairo_region_union_rectangle(region, &r);
  }
  gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
  cairo_region_destroy(region);
}

void GtkAppWindow::set_content(GtkWidget* content) {
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_)))
    gtk_container_remove(GTK_CONTAINER(window_), old);
  if (!content) return;
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show(content);
}

Window& WindowRegistry::add(std::unique_ptr<Window> window) {
  windows_.push_back(std::move(window));
  return *windows_.back();
}

Window* WindowRegistry::find(std::string_view label) const {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w->label() == label; });
  return it == windows_.end() ? nullptr : it->get();
}

std::vector<Window*> WindowRegistry::all() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

void set_dark_preference(std::optional<bool> dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Whether the program's own value is in place. Every set or reset makes GTK load its theme
  // again, a good part of the start when it is done for nothing: the desktop's value is in
  // place until the program sets its own, and setting the value that is in place changes
  // nothing.
  static std::optional<bool> own;
  if (dark == own) return;
  // Resetting drops the program's own value, so the one from the desktop's settings applies
  // again. Each window follows the change and marks its frame for the window manager.
  if (dark)
    g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
  else
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  own = dark;
}

}  // namespace vesko::platform

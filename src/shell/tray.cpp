/*
 * Shows the tray icon and its menu, and keeps both in step with the application's state. Tray
 * computes texts and pictures from its target, then posts the changes to its view; menu choices
 * and changes in visibility come back from the view through TrayViewEvents, and Tray turns them
 * into target calls or page events. IndicatorView does the GTK work: it drives the desktop
 * indicator and, where no host is found, a status icon with the same menu. The menu items are all
 * made at the start, so later changes only relabel, insert or remove existing widgets.
 */
#include "shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"

namespace vesko::shell {
namespace {

constexpr std::string_view kTarget = "vesko_lib";
constexpr std::size_t kUpdatePosition = 2;  // right after the account and the status lines
constexpr const char* kNoPicture = "audio-input-microphone";

// The two flags say whether the item can be clicked and whether it starts in the menu; an empty id
// makes a separator. Update and pill start outside, so the first menu reads account 0, status 1,
// separator 2, open 3, notes 4. The ids must match those Tray uses below.
std::vector<TrayMenuItem> initial_items(const Settings& settings) {
  const std::string ready = tray_status_line(DictationStatus::idle, false, settings.hotkey).text;
  return {
      {"account", tray_account_text(settings.username), false, true},
      {"status", ready, false, true},
      {"update", "Update Vesko", true, false},
      {"", "", true, true},
      {"open", "Open Vesko", true, true},
      {"notes", std::string(tray_notes_text(false)), true, true},
      {"pill", "Show the recording pill", true, false},
      {"settings", "Settings…", true, true},
      {"setup", "Setup guide…", true, true},
      {"", "", true, true},
      {"quit", "Quit Vesko", true, true},
  };
}

// The name and the image come from the same three inputs. Two different images must never share a
// name, because write_picture skips a name it has already written.
TrayPicture picture_for(TrayIconState state, bool signed_in, Theme theme) {
  return {tray_icon_name(state, signed_in, theme), render_tray_icon(state, signed_in, theme)};
}

// ---- The desktop indicator ----

// Where an indicator finds the view it belongs to, and whether it asked for a stand-in before
// the view was there.
constexpr const char* kViewKey = "vesko-tray-view";
constexpr const char* kStandInWantedKey = "vesko-tray-stand-in-wanted";

class IndicatorView;
void stand_in_wanted(AppIndicator* indicator, bool wanted);

// Where no StatusNotifier host answers, the indicator library stands in with an icon for the
// older system tray of its own making, and nothing can ask that icon whether a tray took it,
// so the pages would say there is no tray while its icon is there. This subclass takes over
// the library's two documented hooks for it, and the view keeps the stand-in itself.
GtkStatusIcon* stand_in_made(AppIndicator* indicator) {
  stand_in_wanted(indicator, true);
  return nullptr;
}
void stand_in_dropped(AppIndicator* indicator, GtkStatusIcon*) {
  stand_in_wanted(indicator, false);
}

// GObject runs this once, when the class is first used. By then the parent's class has been copied
// in, so only these two hooks differ from the library's indicator.
void indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = &stand_in_made;
  indicator_class->unfallback = &stand_in_dropped;
}

// The sizes come from the loaded library through g_type_query, since the subclass adds no fields.
// A type name can be registered only once per process, hence the static. A parent type of 0, given
// when the library can't be loaded, is kept as the answer, and make() then reports an error.
GType indicator_type() {
  static const GType type = [] {
    const GType parent = app_indicator_get_type();
    if (parent == 0) return GType(0);
    GTypeQuery query;
    g_type_query(parent, &query);
    return g_type_register_static_simple(parent, "VeskoTrayIndicator", query.class_size,
                                         &indicator_class_init, query.instance_size, nullptr,
                                         GTypeFlags(0));
  }();
  return type;
}

// Owns one reference to every item, so an item taken out of the menu lives on to be put back.
class IndicatorView final : public TrayView {
 public:
  IndicatorView(TrayViewEvents& events, std::optional<std::filesystem::path> dir)
      : events_(events), dir_(std::move(dir)) {}

  static Result<std::unique_ptr<TrayView>> create(TrayBuild build, TrayViewEvents& events,
                                                  std::optional<std::filesystem::path> dir) {
    auto view = std::make_unique<IndicatorView>(events, std::move(dir));
    if (auto made = view->make(std::move(build)); !made) return err(made.error());
    return std::unique_ptr<TrayView>(std::move(view));
  }

  // Handlers carry `this`, so they are disconnected before the references go, in case something
  // else still holds the objects. Clearing kViewKey does the same for the library hooks: a late
  // call finds no view. The pointers are tested because make() can fail halfway. Each item's own
  // reference goes after the menu is destroyed.
  ~IndicatorView() override {
    if (stand_in_) {
      g_signal_handlers_disconnect_by_data(stand_in_, this);
      g_object_unref(stand_in_);
    }
    if (indicator_) {
      g_object_set_data(G_OBJECT(indicator_), kViewKey, nullptr);
      g_signal_handlers_disconnect_by_data(indicator_, this);
      g_object_unref(indicator_);
    }
    if (menu_) gtk_widget_destroy(menu_);
    for (auto& item : items_) g_object_unref(item.widget);
    if (menu_) g_object_unref(menu_);
  }

  void set_picture(const TrayPicture& picture) override {
    if (auto path = write_picture(picture)) {
      picture_ = *path;
      app_indicator_set_icon_full(indicator_, path->c_str(), "Vesko");
      if (stand_in_) show_picture_in_stand_in();
    }
  }

  // The indicator protocol has no tooltip of its own; hosts show the title in its place.
  void set_tooltip(const std::string& text) override {
    tooltip_ = text;
    app_indicator_set_title(indicator_, text.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (stand_in_) gtk_status_icon_set_tooltip_text(stand_in_, text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The item is found whether or not it is in the menu, so its text can be set before it is
  // inserted.
  void set_item(std::string_view id, const std::string& text, bool enabled) override {
    if (GtkWidget* w = find(id)) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
      gtk_widget_set_sensitive(w, enabled);
    }
  }

  void set_item_text(std::string_view id, const std::string& text) override {
    if (GtkWidget* w = find(id)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
  }

  void insert_item(std::string_view id, std::size_t position) override {
    GtkWidget* w = find(id);
    if (!w || gtk_widget_get_parent(w)) return;
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), w, static_cast<gint>(position));
    // gtk_widget_show_all in make() reached only the items then in the menu, so one that started
    // outside it is still hidden.
    gtk_widget_show(w);
  }

  void remove_item(std::string_view id) override {
    GtkWidget* w = find(id);
    // The menu gives up its reference here; the one in items_ keeps the widget alive for the next
    // insert_item.
    if (w && gtk_widget_get_parent(w) == menu_) gtk_container_remove(GTK_CONTAINER(menu_), w);
  }

  // Counts the menu as it stands now, separators included: notes is at 4 at first and at 5 once
  // the update item is in. An item outside the menu gives nothing, like an unknown id.
  std::optional<std::size_t> position_of(std::string_view id) const override {
    GtkWidget* w = find(id);
    if (!w) return std::nullopt;
    std::optional<std::size_t> found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    std::size_t index = 0;
    for (GList* c = children; c; c = c->next, ++index) {
      if (c->data == w) {
        found = index;
        break;
      }
    }
    g_list_free(children);
    return found;
  }

  bool shown() const override {
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    if (connected) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return stand_in_ && gtk_status_icon_get_visible(stand_in_) &&
           gtk_status_icon_is_embedded(stand_in_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // The library found no StatusNotifier host (wanted), or found one after all: an older
  // system tray (the _NET_SYSTEM_TRAY selection) then shows the same picture, tooltip and
  // menu, and whether one took the icon counts as shown.
  void want_stand_in(bool wanted) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!wanted) {
      // Hidden, not released: if the host goes away again, the same icon is shown with its
      // handlers still connected.
      if (stand_in_) gtk_status_icon_set_visible(stand_in_, FALSE);
      return;
    }
    if (!stand_in_) {
      stand_in_ = gtk_status_icon_new();
      gtk_status_icon_set_name(stand_in_, std::string(kAppIdentifier).c_str());
      gtk_status_icon_set_title(stand_in_, "Vesko");
      gtk_status_icon_set_tooltip_text(stand_in_, tooltip_.c_str());
      show_picture_in_stand_in();
      // Either button opens the menu, as the indicator's hosts do.
      g_signal_connect(stand_in_, "activate", G_CALLBACK(&IndicatorView::stand_in_clicked), this);
      g_signal_connect(stand_in_, "popup-menu", G_CALLBACK(&IndicatorView::stand_in_menu), this);
      g_signal_connect(stand_in_, "notify::embedded", G_CALLBACK(&IndicatorView::stand_in_embedded),
                       this);
    }
    gtk_status_icon_set_visible(stand_in_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

 private:
  struct Item {
    std::string id;
    GtkWidget* widget;
  };

  Status make(TrayBuild build) {
    menu_ = gtk_menu_new();
    if (!menu_) return err("The tray menu could not be made.");
    // New widgets carry a floating reference; sinking it makes the view an owner. For the items
    // below this must come before the append, or the menu would take the floating reference and
    // removing an item would destroy it.
    g_object_ref_sink(menu_);
    for (const auto& spec : build.items) {
      GtkWidget* w = spec.id.empty() ? gtk_separator_menu_item_new()
                                     : gtk_menu_item_new_with_label(spec.text.c_str());
      if (!w) return err("The tray menu could not be made.");
      g_object_ref_sink(w);
      items_.push_back({spec.id, w});
      if (!spec.id.empty()) {
        gtk_widget_set_sensitive(w, spec.enabled);
        g_signal_connect(w, "activate", G_CALLBACK(&IndicatorView::activated), this);
      }
      if (spec.in_menu) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);

    const auto path = write_picture(build.picture);
    if (path) picture_ = *path;
    tooltip_ = build.tooltip;
    const GType type = indicator_type();
    // Until a picture is written the host shows the theme's microphone.
    if (type != 0) {
      indicator_ = static_cast<AppIndicator*>(
          g_object_new(type, "id", build.id.c_str(), "icon-name", path ? path->c_str() : kNoPicture,
                       "category", "ApplicationStatus", nullptr));
    }
    if (!indicator_) return err("The tray icon could not be made.");
    g_object_set_data(G_OBJECT(indicator_), kViewKey, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator_, build.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // The host is looked for over the session bus after the icon is made, and may come and go.
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(&IndicatorView::connection_changed), this);
    if (g_object_get_data(G_OBJECT(indicator_), kStandInWantedKey)) want_stand_in(true);
    return {};
  }

  static void connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* view = static_cast<IndicatorView*>(self);
    if (connected) view->want_stand_in(false);
    view->events_.on_tray_shown_changed();
  }

  void show_picture_in_stand_in() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (picture_) {
      gtk_status_icon_set_from_file(stand_in_, picture_->c_str());
    } else {
      gtk_status_icon_set_from_icon_name(stand_in_, kNoPicture);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void pop_up_menu(guint button, guint32 time) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, &gtk_status_icon_position_menu, stand_in_,
                   button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void stand_in_clicked(GtkStatusIcon*, gpointer self) {
    // This signal brings no button or time of its own, so 0 stands for no button and the time is
    // taken from the current event.
    static_cast<IndicatorView*>(self)->pop_up_menu(0, gtk_get_current_event_time());
  }

  static void stand_in_menu(GtkStatusIcon*, guint button, guint time, gpointer self) {
    static_cast<IndicatorView*>(self)->pop_up_menu(button, time);
  }

  static void stand_in_embedded(GObject*, GParamSpec*, gpointer self) {
    auto* view = static_cast<IndicatorView*>(self);
    view->events_.on_tray_shown_changed();
  }

  static void activated(GtkMenuItem* widget, gpointer self) {
    auto* view = static_cast<IndicatorView*>(self);
    for (const auto& item : view->items_) {
      if (item.widget == GTK_WIDGET(widget)) {
        view->events_.on_tray_menu(item.id);
        return;
      }
    }
  }

  GtkWidget* find(std::string_view id) const {
    // Separators all have an empty id, so an empty id must match none of them.
    if (id.empty()) return nullptr;
    for (const auto& item : items_) {
      if (item.id == id) return item.widget;
    }
    return nullptr;
  }

  // Each picture is written once under its own name: hosts cache pictures by file name.
  std::optional<std::filesystem::path> write_picture(const TrayPicture& picture) {
    if (!dir_) return std::nullopt;
    auto path = *dir_ / (picture.name + ".png");
    if (written_.count(picture.name)) return path;
    // mkdir makes only the last folder of the path, so its parent must be there already. A folder
    // left by an earlier run gives EEXIST and is used again.
    if (::mkdir(dir_->c_str(), 0700) != 0 && errno != EEXIST) {
      log::warn(kTarget, "tray: making {}: {}", dir_->string(), os_error_text(errno));
      return std::nullopt;
    }
    auto png = encode_png(picture.image);
    if (!png) {
      log::warn(kTarget, "tray: {}", png.error());
      return std::nullopt;
    }
    if (auto written = write_file_atomic(path, *png); !written) {
      log::warn(kTarget, "tray: writing {}: {}", path.string(), written.error());
      return std::nullopt;
    }
    // Noted only after a full write, so a failed picture is tried again next time.
    written_.insert(picture.name);
    return path;
  }

  TrayViewEvents& events_;
  std::optional<std::filesystem::path> dir_;
  std::set<std::string> written_;
  std::optional<std::filesystem::path> picture_;  // the last one written
  std::string tooltip_;
  GtkStatusIcon* stand_in_ = nullptr;  // made the first time no StatusNotifier host is found
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::vector<Item> items_;
};

void stand_in_wanted(AppIndicator* indicator, bool wanted) {
  auto* view = static_cast<IndicatorView*>(g_object_get_data(G_OBJECT(indicator), kViewKey));
  if (view) {
    view->want_stand_in(wanted);
  } else {
    // A 0 is stored as a null pointer, which reads back as not wanted, so the last request before
    // the view is attached decides.
    g_object_set_data(G_OBJECT(indicator), kStandInWantedKey, GINT_TO_POINTER(wanted ? 1 : 0));
  }
}

}  // namespace

// A dictation under way comes first, then a running notes session, then a failed dictation, then
// ready. Transcribing while notes are taken thus gives "Transcribing…", and idle with the hotkey
// "Ctrl+Space" gives "Ready (Ctrl+Space)". Each result holds the menu text, the icon state and the
// short word for the tooltip.
TrayStatusLine tray_status_line(DictationStatus status, bool notes_running, std::string_view hotkey,
                                bool last_failed) {
  switch (status) {
    case DictationStatus::recording:
      return {"● Recording…", TrayIconState::busy, "recording"};
    case DictationStatus::transcribing:
      return {"Transcribing…", TrayIconState::transcribing, "transcribing"};
    case DictationStatus::idle:
      break;
  }
  if (notes_running) return {"● Taking notes…", TrayIconState::busy, "taking notes"};
  if (last_failed) {
    return {"Last dictation failed (open Vesko to send it again)", TrayIconState::idle,
            "last dictation failed"};
  }
  return {"Ready (" + std::string(hotkey) + ")", TrayIconState::idle, "ready"};
}

std::string tray_account_text(const std::optional<std::string>& username) {
  return username ? "Signed in as " + *username : std::string("Not signed in");
}

std::string tray_tooltip_text(const std::optional<std::string>& message) {
  return message ? "Vesko: " + *message : std::string("Vesko");
}

std::string_view tray_notes_text(bool session_running) {
  return session_running ? "Stop taking notes" : "Take notes";
}

bool tray_pill_item_wanted(bool session_running, bool pill_visible) {
  return session_running && !pill_visible;
}

TrayViewFactory indicator_view_factory(std::optional<std::filesystem::path> picture_dir) {
  return [picture_dir](TrayBuild build, TrayViewEvents& events) {
    return IndicatorView::create(std::move(build), events, picture_dir);
  };
}

std::optional<std::filesystem::path> tray_picture_dir() {
  auto runtime = folders::runtime_dir();
  if (!runtime) return std::nullopt;
  return *runtime / std::string(kAppIdentifier);
}

bool Tray::shown() const {
  return view_->shown();
}

Tray::Tray(Key, TrayTarget& target, Emitter& emitter, PostToMain post)
    : target_(target), emitter_(emitter), post_(std::move(post)) {}

NoTray::NoTray(std::string_view reason) {
  log::warn(kTarget,
            "tray: {}; no tray icon this session, the main window shows Vesko's state "
            "and keeps its Quit",
            reason);
}

Result<std::unique_ptr<Tray>> Tray::build(TrayTarget& target, Emitter& emitter,
                                          const TrayViewFactory& make_view,
                                          const TrayFirstState& first, PostToMain post) {
  auto tray = std::make_unique<Tray>(Key{}, target, emitter, std::move(post));
  TrayBuild build{std::string(kTrayId), initial_items(first.settings),
                  picture_for(TrayIconState::idle, first.signed_in, first.settings.theme),
                  tray_tooltip_text(std::nullopt)};
  // The view gets the tray as its event receiver before view_ is set, so it must not report a
  // change until this call has returned.
  auto view = make_view(std::move(build), *tray);
  if (!view) return err(view.error());
  tray->view_ = std::move(view).value();
  return tray;
}

void Tray::on_tray_shown_changed() {
  emitter_.emit(events::tray_shown, shown());
}

void Tray::set_tray_tooltip(const std::optional<std::string>& message) {
  post_([this, text = tray_tooltip_text(message)] { view_->set_tooltip(text); });
}

// State is read and the picture drawn on the calling thread; only the view calls are posted. Text,
// picture and tooltip travel by value in one task, so they change together. The task holds a bare
// `this`, as the others here do, so the tray must still exist when it runs.
void Tray::set_tray_status(DictationStatus status) {
  const Settings settings = target_.clone_settings();
  const bool notes_running = target_.pill_view().session_running;
  const TrayStatusLine line =
      tray_status_line(status, notes_running, settings.hotkey, dictation_failed_.load());
  TrayPicture picture = picture_for(line.icon, target_.signed_in(), settings.theme);
  post_([this, text = line.text, picture = std::move(picture),
         tooltip = "Vesko: " + std::string(line.word)] {
    view_->set_item_text("status", text);
    view_->set_picture(picture);
    view_->set_tooltip(tooltip);
  });
}

void Tray::set_dictation_failed(bool failed) {
  dictation_failed_ = failed;
  set_tray_status(target_.read_status());
}

void Tray::set_tray_account(const std::optional<std::string>& username) {
  post_([this, text = tray_account_text(username)] { view_->set_item_text("account", text); });
  // The picture also depends on being signed in, so the status is redrawn.
  set_tray_status(target_.read_status());
}

void Tray::refresh_tray_notes_items() {
  set_tray_status(target_.read_status());
  const TrayPillView pill = target_.pill_view();
  post_([this, pill] {
    view_->set_item_text("notes", std::string(tray_notes_text(pill.session_running)));
    // pill_shown_ records whether the item is in the menu, so repeated refreshes with the same
    // state change nothing.
    const bool wanted = tray_pill_item_wanted(pill.session_running, pill.pill_visible);
    std::lock_guard lock(pill_shown_mutex_);
    if (wanted && !pill_shown_) {
      // The place is looked up each time because the update item shifts it: the pill goes in at 5,
      // or at 6 with the update item shown.
      if (auto notes = view_->position_of("notes")) {
        view_->insert_item("pill", *notes + 1);
        pill_shown_ = true;
      }
    } else if (!wanted && pill_shown_) {
      view_->remove_item("pill");
      pill_shown_ = false;
    }
  });
}

void Tray::refresh_tray_update_item(const std::optional<TrayUpdateText>& text) {
  post_([this, text] {
    std::lock_guard lock(update_shown_mutex_);
    if (!text) {
      if (update_shown_) view_->remove_item("update");
      update_shown_ = false;
      return;
    }
    // Text and state are set first, so the item never appears with its old label.
    view_->set_item("update", text->text, text->enabled);
    if (!update_shown_) {
      view_->insert_item("update", kUpdatePosition);
      update_shown_ = true;
    }
  });
}

// Runs from the view's menu handler with the ids of initial_items; an id without a branch, such as
// account, does nothing. The window is shown before the settings and setup events are sent and
// before an update is requested.
void Tray::on_tray_menu(std::string_view id) {
  if (id == "open") {
    target_.show_main_window();
  } else if (id == "notes") {
    target_.queue_notes_toggle_job();
  } else if (id == "pill") {
    target_.force_pill_shown();
  } else if (id == "settings") {
    target_.show_main_window();
    emitter_.emit(events::show_settings);
  } else if (id == "setup") {
    target_.show_main_window();
    emitter_.emit(events::show_setup);
  } else if (id == "update") {
    target_.show_main_window();
    target_.request_update_now();
  } else if (id == "quit") {
    target_.quit_app();
  }
}

}  // namespace vesko::shell

// The tray indicator's functions, loading the indicator library (and its D-Bus menu libraries)
// when the tray is built rather than before the first page. When it can't be loaded there is
// no indicator, as when no tray host runs.
#include <gtk/gtk.h>

#include "base/lazy_library.h"

#pragma GCC visibility push(hidden)
#include <libayatana-appindicator/app-indicator.h>

namespace {
vesko::LazyLibrary indicator_library("libayatana-appindicator3.so.1", "the tray indicator library");
}

extern "C" {

VESKO_LAZY_FORWARD(indicator_library, GType, app_indicator_get_type, (), (), 0)
VESKO_LAZY_FORWARD(indicator_library, AppIndicator*, app_indicator_new,
                   (const gchar* a0, const gchar* a1, AppIndicatorCategory a2), (a0, a1, a2),
                   nullptr)
VESKO_LAZY_FORWARD(indicator_library, void, app_indicator_set_status,
                   (AppIndicator * a0, AppIndicatorStatus a1), (a0, a1), )
VESKO_LAZY_FORWARD(indicator_library, void, app_indicator_set_title,
                   (AppIndicator * a0, const gchar* a1), (a0, a1), )
VESKO_LAZY_FORWARD(indicator_library, void, app_indicator_set_icon_full,
                   (AppIndicator * a0, const gchar* a1, const gchar* a2), (a0, a1, a2), )
VESKO_LAZY_FORWARD(indicator_library, void, app_indicator_set_menu,
                   (AppIndicator * a0, GtkMenu* a1), (a0, a1), )

}  // extern "C"

#pragma GCC visibility pop

# Every library comes from Debian 12's packages; scripts/setup installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
# Tests only: where the real program drew a button, as its accessibility tree tells, and the
# part of a window that takes clicks.
pkg_check_modules(DESKTOP_PROBES REQUIRED IMPORTED_TARGET atspi-2 xext)

# Through gmodule, the web engine's and the HTTP library's flags export every symbol of the
# program itself, for looking up signal handlers by name, which the program never does. The
# export only makes a symbol table that each library's lookups pass through, and a few hundred
# KiB of it that every start reads.
foreach(lib GTK APPINDICATOR GLIB WEBKIT SECRET)
  get_target_property(options PkgConfig::${lib} INTERFACE_LINK_OPTIONS)
  if(options)
    list(REMOVE_ITEM options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::${lib} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
endforeach()

// The program's compiled-in configuration: who it is, the main window, the pages' security
// policy, the folders pages may play files from, the updater's settings, the page interface's
// grant, and the embedded page table. Built once at start, never changed afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/pages.h"

namespace vesko::shell {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct Identity {
  std::string product_name;  // also the main window's title
  std::string version;
  Version semver;
  std::string identifier;  // names the configuration, data and log folders
  std::string short_name;
  std::vector<std::string> authors;
  std::string description;
};

// A window the shell creates by itself from the configuration; only the main window is one.
struct WindowDefinition {
  std::string label;
  std::string page;  // path in the page table
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;  // no position given
  bool visible = false;  // created hidden; start-up shows it unless the start is quiet
  bool create_at_start = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drops_to_program = true;  // dropped files go to the import, never to the page
  bool devtools = false;
};

// What the asset server may serve: the patterns as configured, and the folders they stand for
// here.
struct AssetScope {
  std::vector<std::string> patterns;
  std::vector<std::string> roots;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file; empty: no update is accepted
  std::string install_mode;
};

// Which shell commands pages may call, and from which windows (only the program's own pages,
// on the app scheme, are ever admitted).
struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> commands;
};

struct AppContext {
  Identity identity;
  WindowDefinition main_window;
  SecurityPolicy policy;
  AssetScope asset_scope;
  UpdaterSettings updater;
  std::vector<std::string> plugins;  // in the order start-up registers them
  Grant grant;
  const PageTable* pages = nullptr;
  std::string page_interface;  // the page interface script, decompressed
  std::string web_data_dir;    // the pages' local storage
  std::string web_cache_dir;
};

// The configuration and the page table. Fails only when an embedded file is damaged.
Result<AppContext> build_app_context();

// The notes folder "Vesko Notes" in the user's documents folder (the home folder when the
// system names no documents folder).
std::string notes_folder();

// The page a window of the program starts with: "/index.html", "/pill.html", "/overlay.html".
std::string_view start_page(std::string_view window_label);

}  // namespace vesko::shell

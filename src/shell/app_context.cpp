#include "shell/app_context.h"

#include <filesystem>
#include <optional>

#include "base/folders.h"
#include "platform/window.h"

namespace vesko::shell {

namespace {

std::string folder_text(const std::optional<std::filesystem::path>& folder) {
  return folder ? folder->string() : std::string();
}

Version parse_version(std::string_view text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (char c : text) {
    if (c == '.') {
      if (++i == 3) break;
    } else if (c >= '0' && c <= '9') {
      *parts[i] = *parts[i] * 10 + (c - '0');
    } else {
      break;
    }
  }
  return v;
}

}  // namespace

std::string notes_folder() {
  return folder_text(folders::notes_dir());
}

std::string_view start_page(std::string_view window_label) {
  if (window_label == "pill") return "/pill.html";
  if (window_label == "overlay") return "/overlay.html";
  return "/index.html";
}

Result<AppContext> build_app_context() {
  AppContext c;
  c.identity = {"Vesko",
                VESKO_VERSION,
                parse_version(VESKO_VERSION),
                std::string(kAppIdentifier),
                "vesko",
                {},
                ""};

  // The window the start makes is made from the platform's options; these say the same.
  const platform::WindowOptions main = platform::main_window_options();
  auto& w = c.main_window;
  w.label = main.label;
  w.page = "/index.html";
  w.title = main.title;
  w.width = main.width;
  w.height = main.height;
  w.min_width = main.min_width;
  w.min_height = main.min_height;

  // Pages run their own script files and only the inline scripts whose hashes the build step
  // computed; recordings play from the page's origin or from the asset server, whose origin is
  // added when it starts. There is no file: source: every recording the pages play passes the
  // asset server's folder checks.
  c.policy.directives = {
      {"default-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"media-src", {"'self'"}},
  };

  const std::string notes = std::string(kNotesFolderName);
  c.asset_scope.patterns = {"$DOCUMENT/" + notes + "/**", "$HOME/" + notes + "/**"};
  c.asset_scope.roots = {notes_folder()};
  if (auto home = process_env()("HOME")) c.asset_scope.roots.push_back(*home + "/" + notes);

  c.updater.endpoints = {VESKO_UPDATE_ENDPOINT};
  c.updater.pubkey = VESKO_UPDATE_PUBKEY;
  c.updater.install_mode = "quiet";

  c.plugins = {"single-instance", "autostart", "global-shortcut", "updater", "dialog"};
  c.grant.windows = {"main", "overlay", "pill"};
  c.grant.commands = {"plugin:event|listen", "plugin:event|unlisten"};

  c.pages = &PageTable::embedded();
  for (const auto& f : c.pages->files()) {
    // Every page is checked once here, so a damaged table ends the start, not a page load.
    auto bytes = decompress(f);
    if (!bytes) return err(bytes.error());
  }
  auto script = decompress(generated::kPageInterface);
  if (!script) return err(script.error());
  c.page_interface = std::move(*script);

  // Page data (local storage) and the engine's cache live in the cache folder.
  if (auto cache = folders::cache_dir()) {
    c.web_data_dir = (*cache / "pages" / "data").string();
    c.web_cache_dir = (*cache / "pages" / "cache").string();
  }
  return c;
}

}  // namespace vesko::shell

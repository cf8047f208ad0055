/*
 * Builds what the web engine needs to show the embedded pages, and handles followed links and the
 * window icon. web_engine_options starts the asset server first, because the server's origin goes
 * into the policy that page_server then captures; each request later runs through serve_page with
 * that policy. The engine's folders are made private before the options are returned. The page
 * table is held by reference, so it must outlive the page server.
 */
#include "shell/pages_engine.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "base/folders.h"
#include "base/log.h"
#include "base/runtime.h"
#include "shell/windows.h"

namespace vesko::shell {

platform::PageServer page_server(const PageTable& table, SecurityPolicy policy) {
  return [&table, policy = std::move(policy)](const platform::SchemeRequest& request) {
    platform::SchemeResponse response;
    std::unique_ptr<char, decltype(&g_free)> path(
        g_uri_unescape_string(request.path.c_str(), nullptr), &g_free);
    // The unescaping gives null for a malformed escape such as "%zz", and the request is then
    // answered with the main page.
    auto page = serve_page(table, policy, path ? path.get() : "/");
    if (!page) {
      response.status = 500;
      response.content_type = "text/plain; charset=utf-8";
      response.body = page.error();
      response.headers = {{"Content-Security-Policy", page_policy(policy, {}, "")}};
      return response;
    }
    response.content_type = page->file->content_type;
    response.body = std::move(page->body);
    response.headers = {{"Content-Security-Policy", std::move(page->policy)}};
    return response;
  };
}

SecurityPolicy with_asset_origin(SecurityPolicy policy, const std::string& origin) {
  // Only a media-src already in the policy gets the origin; a policy without one comes back
  // unchanged.
  for (auto& [name, sources] : policy.directives)
    if (name == "media-src") sources.push_back(origin);
  return policy;
}

namespace {

// The engine keeps the pages' local storage (the user's recent questions among it) and its cache
// in the cache folder: made the user's alone, from the program's cache folder down, before the
// engine makes them with modes of its own.
void make_engine_folders_private(const AppContext& context) {
  const auto cache = folders::cache_dir();
  for (const std::string& dir : {context.web_data_dir, context.web_cache_dir}) {
    if (dir.empty()) continue;
    // The chain is gathered from the folder upward and made in reverse, parents first: with the
    // cache folder /c/vesko, /c/vesko/web/data is handled as /c/vesko, /c/vesko/web,
    // /c/vesko/web/data. With no cache folder known, only the folder itself is made.
    std::vector<std::filesystem::path> chain{dir};
    while (cache && chain.back() != *cache && chain.back().has_relative_path() &&
           chain.back().parent_path() != chain.back() &&
           chain.back().string().size() > cache->string().size())
      chain.push_back(chain.back().parent_path());
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
      if (Status made = folders::make_private_folder(*at); !made) {
        log::warn("vesko_lib::shell", "pages: {}", made.error());
        // The folders below a failed one are left out, but the other engine folder still gets its
        // turn.
        break;
      }
    }
  }
}

}  // namespace

Result<platform::WebEngineOptions> web_engine_options(const AppContext& context,
                                                      platform::CommandHandler& commands) {
  auto assets =
      platform::AssetServer::start({io().get_executor(), blocking_pool().get_executor()},
                                   context.asset_scope.roots, std::string(platform::kAppOrigin));
  if (!assets) return err(assets.error());
  platform::WebEngineOptions o;
  o.assets = std::move(*assets);
  o.pages = page_server(*context.pages, with_asset_origin(context.policy, o.assets->origin()));
  o.interface_script = context.page_interface;
  make_engine_folders_private(context);
  o.data_dir = context.web_data_dir;
  o.cache_dir = context.web_cache_dir;
  o.commands = &commands;
  return o;
}

void BrowserLinks::open_link(const std::string& uri) {
  if (auto opened = open_external(opener_, uri); !opened) log::warn("vesko_lib", "{}", opened.error());
}

Result<std::string> app_icon_png(const PageTable& table) {
  const EmbeddedFile* file = table.find("/icon.png");
  if (!file) return err("no /icon.png among the pages");
  return decompress(*file);
}

void set_window_icon(const PageTable& table) {
  auto fail = [](std::string_view why) {
    log::warn("vesko_lib::shell",
              "failed to load the default window icon from the application icon resource: {}", why);
  };
  auto png = app_icon_png(table);
  if (!png) return fail(png.error());
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // The loader is closed here only after a successful write; closing is what completes the
  // picture, so its failure counts as unreadable too.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                            png->size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  if (!read) {
    fail(error ? error->message : "unreadable picture");
    if (error) g_error_free(error);
    g_object_unref(loader);
    return;
  }
  // The pixbuf belongs to the loader, and GTK takes its own reference, so the loader can be
  // released right after.
  gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  g_object_unref(loader);
}

}  // namespace vesko::shell

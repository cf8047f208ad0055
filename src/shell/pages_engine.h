// The program's pages on the web engine: the app scheme answered from the page table with the
// security policy, the asset server limited to the notes folders, and the page interface.
#pragma once

#include <functional>
#include <string>

#include "platform/open.h"
#include "platform/webview.h"
#include "shell/app_context.h"

namespace vesko::shell {

// Answers app-scheme requests from `table`, every response carrying its policy.
platform::PageServer page_server(const PageTable& table, SecurityPolicy policy);

// The policy with the asset server's origin added to the media sources.
SecurityPolicy with_asset_origin(SecurityPolicy policy, const std::string& origin);

// Everything the web engine is built from; starts the asset server. `commands` must outlive
// the engine.
Result<platform::WebEngineOptions> web_engine_options(const AppContext& context,
                                                      platform::CommandHandler& commands);

// The http(s) links users follow in a page, opened in their browser by `opener` (which outlives
// it); a link that doesn't open is logged.
class BrowserLinks final : public platform::LinkOpener {
 public:
  explicit BrowserLinks(platform::Opener& opener) : opener_(opener) {}
  void open_link(const std::string& uri) override;

 private:
  platform::Opener& opener_;
};

// The decompressed bytes of the page table's /icon.png, the application's mark.
Result<std::string> app_icon_png(const PageTable& table);

// Gives every window of the process the application's mark (the page table's /icon.png),
// before the first one is made. Without it the windows go without an icon, with a warning.
void set_window_icon(const PageTable& table);

}  // namespace vesko::shell

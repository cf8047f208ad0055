#include "platform/media_engine.h"

#include <gst/gst.h>

#include <mutex>
#include <string>

#include "base/log.h"
#include "base/runtime.h"

namespace vesko::platform {

void prepare_media_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    spawn_thread("vesko-media", [] {
      // Initialising reads the list and, where it is missing or stale, scans the plugins in a
      // helper process and writes the list back for every later process of this user.
      GError* error = nullptr;
      if (!gst_init_check(nullptr, nullptr, &error)) {
        const std::string why = error ? error->message : "no reason given";
        if (error) g_error_free(error);
        log::warn("vesko_lib::media", "the media engine's plugins couldn't be listed: {}", why);
        return;
      }
      log::debug("vesko_lib::media", "the media engine's plugin list is up to date");
    }).detach();
  });
}

}  // namespace vesko::platform
